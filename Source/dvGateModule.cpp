#include "dvGateModule.h"
