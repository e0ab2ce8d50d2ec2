#include "search/hash.h"
