#include "dvGateCliManager.h"
