// Static evaluation of the modern profile.
#pragma once

#include <cstdint>

#include "board/board.h"

// Score of the position for the side to move (never a lazy bound).
int32_t ModernEvaluate(const Board &board);
