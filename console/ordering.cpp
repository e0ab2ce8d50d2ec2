// Console commands that list moves with their ordering scores and exchange
// values: "see <move>", "legalmoves", "qmoves", "qcmoves".
#include "search/ordering.h"

#include <cstdio>

#include "base/output.h"
#include "board/movegen.h"
#include "board/notation.h"
#include "console/console.h"
#include "game/game.h"
#include "search/threads.h"

namespace {

// One line per entry: number, SAN, coordinate text and an annotation from the
// entry's ordering score.
void PrintMoveList(const Board &board, const MoveList &list) {
  for (uint32_t i = 0; i < list.count; i++) {
    const Move move = list.moves[i].move & MoveBits;
    const int32_t s = list.moves[i].score;
    char san[16], text[16];
    MoveToSan(board, move, san);
    MoveToText(board, move, text);
    OutputLine out;
    LineAppend(out, "%2d) %8s %5s ", (int)i + 1, san, text);
    if (s == HashMoveScore)
      LineAppend(out, "(HASHMOVE)\n");
    else if (s > GoodCaptureBase)
      LineAppend(out, "(SEE %d)\n", s - GoodCaptureBase);
    else if (s < -GoodCaptureBase)
      LineAppend(out, "(SEE %d)\n", s + GoodCaptureBase);
    else if (s == 2147200003)
      LineAppend(out, "(CHECK)\n");
    else if (s == 2147200002)
      LineAppend(out, "(PASSER)\n");
    else if (s == Killer1Score)
      LineAppend(out, "(CAPTURE)\n");
    else
      LineAppend(out, "(%d)\n", s);
    PrintLine(out);
  }
}

// Plain exchange values as scores, best first.
void ScoreBySee(const Board &board, MoveList &list) {
  for (uint32_t i = 0; i < list.count; i++) list.moves[i].score = See(board, list.moves[i].move);
  SortMoves(list);
}

// The current position's moves from generate, listed by exchange value.
void PrintBySee(const char *word, void (*generate)(const Board &, MoveList &)) {
  Board board;
  if (!PositionForCommand(word, &board)) return;
  MoveList list;
  generate(board, list);
  ScoreBySee(board, list);
  PrintMoveList(board, list);
}

}  // namespace

void CmdSee(const CommandLine &command) {
  char word[2048];
  if (sscanf(command.rest, "%2047s", word) != 1) {
    ReportError("Not enough parameters", command.text);
    return;
  }
  Board board;
  if (!PositionForCommand("see", &board)) return;
  const Move move = ParseMove(board, word);
  if (move == 0) {
    ReportError("Illegal move", command.text);
    return;
  }
  Print("see = %d\n", See(board, move));
}

void CmdLegalMoves(const CommandLine &) {
  Board board;
  if (!PositionForCommand("legalmoves", &board)) return;
  MoveList list;
  GenerateLegal(board, list);
  ScoreMoves(MainWorker().tables, board, list, 0, 0);
  PrintMoveList(board, list);
}

void CmdQMoves(const CommandLine &) { PrintBySee("qmoves", GenerateCaptures); }

void CmdQcMoves(const CommandLine &) { PrintBySee("qcmoves", GenerateCapturesAndChecks); }
