#include "search/ordering.h"
