#include "eval/modern_eval.h"

#include "eval/eval.h"

// The classic terms and weights over the whole window (no lazy exit).
int32_t ModernEvaluate(const Board &board) { return Evaluate(board, -32000, 32000); }
