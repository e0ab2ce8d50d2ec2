// Console command "eval".
#include "base/output.h"
#include "console/console.h"
#include "eval/eval.h"
#include "game/game.h"

// Evaluates with the bounds -32000 and 32000; without a position, PositionForCommand has already
// reported the error.
void CmdEval(const CommandLine &) {
  Board board;
  if (!PositionForCommand("eval", &board)) return;
  Print("eval %d\n", Evaluate(board, -32000, 32000));
}
