#include "dvGateCli.h"
