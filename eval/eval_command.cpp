// Console command "eval".
#include "eval/eval.h"
#include "protocol/game.h"
#include "protocol/output.h"

void CmdEval(const char *) {
  // A copy, so the evaluation works on one fixed position.
  const Board board = CurrentBoard();
  Print("eval %d\n", Evaluate(board, -32000, 32000));
}
