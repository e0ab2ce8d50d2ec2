// A board file that reaches up into the search.
#include "board/board.h"
#include "search/search.h"
