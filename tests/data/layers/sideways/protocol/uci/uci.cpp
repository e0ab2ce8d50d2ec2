// One protocol reaching into another.
#include "protocol/xboard/xboard.h"
