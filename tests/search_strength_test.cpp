// Strength levels: a short match between two programs, one at a low level and
// one at full strength, which the low level must lose clearly.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "board/makemove.h"
#include "board/movegen.h"
#include "board/notation.h"
#include "board/tables.h"
#include "tests/harness.h"
#include "tests/test_support.h"

namespace {

// One UCI player.
struct Player {
  KelvoProcess kelvo;
  std::string go;
  bool Start(const std::vector<std::string> &setup, const std::string &goLine) {
    go = goLine;
    if (!StartKelvo(kelvo, KelvoOptions())) return false;
    SendLine(kelvo, "uci");
    if (!WaitFor(kelvo, "uciok\n")) return false;
    SendLine(kelvo, "setoption name OwnBook value false");
    for (const std::string &line : setup) SendLine(kelvo, line);
    SendLine(kelvo, "isready");
    return WaitFor(kelvo, "readyok\n", 10000);
  }
  // The player's move in the position after moves ("" when it gave none).
  std::string Move(const std::string &moves) {
    SendLine(kelvo, "position startpos" + (moves.empty() ? "" : " moves" + moves));
    SendLine(kelvo, go);
    if (!WaitFor(kelvo, "bestmove ", 10000)) return "";
    const size_t end = kelvo.output.find_first_of(" \n", kelvo.cursor);
    if (end == std::string::npos) return "";
    return kelvo.output.substr(kelvo.cursor, end - kelvo.cursor);
  }
  ~Player() {
    SendLine(kelvo, "quit");
    WaitExit(kelvo);
    StopKelvo(kelvo);
  }
};

int Material(const Board &board, int side) {
  static const int values[5] = {1, 3, 3, 5, 9};
  int sum = 0;
  for (int piece = Pawn; piece <= Queen; piece++)
    sum += values[piece] * __builtin_popcountll(board.pieces[piece] & board.colour[side]);
  return sum;
}

// Plays one game; returns White's score (1, 0.5, 0). Mate, stalemate, the
// fifty-move rule and a third repetition end it; after 300 plies a material
// lead of three pawns or more wins, anything else is a draw.
double PlayGame(Player &white, Player &black) {
  Board board = InitialBoard;
  std::string moves;
  std::map<uint64_t, int> seen;
  for (int ply = 0; ply < 300; ply++) {
    MoveList list;
    GenerateLegal(board, list);
    if (list.count == 0) return InCheck(board) ? (board.side == White ? 0.0 : 1.0) : 0.5;
    if (board.fifty >= 100 || ++seen[board.key] >= 3) return 0.5;
    Player &player = board.side == White ? white : black;
    const std::string text = player.Move(moves);
    const ::Move move = ParseMove(board, text.c_str());
    EXPECT_NE(move, 0u) << "illegal move " << text << " after" << moves;
    if (move == 0) return board.side == White ? 0.0 : 1.0;
    MakeMove(board, move);
    moves += " " + text;
  }
  const int lead = Material(board, White) - Material(board, Black);
  return lead >= 3 ? 1.0 : lead <= -3 ? 0.0 : 0.5;
}

}  // namespace

TEST(StrengthLevels, LowLevelLosesClearlyToFullStrength) {
  InitTestTables();
  Player weak, strong;
  // Node limits, not times: the match is the same on a slow (sanitizer)
  // build as on a fast one. The low level keeps its own budget of a few
  // hundred nodes whatever the go asks.
  ASSERT_TRUE(weak.Start({"setoption name Skill Level value 2"}, "go nodes 20000"));
  ASSERT_TRUE(strong.Start({}, "go nodes 20000"));
  double strongScore = 0;
  const int games = 4;
  for (int game = 0; game < games; game++) {
    SCOPED_TRACE("game " + std::to_string(game + 1));
    strongScore += game % 2 == 0 ? PlayGame(strong, weak) : 1.0 - PlayGame(weak, strong);
  }
  EXPECT_GE(strongScore, 3.5) << "full strength scored " << strongScore << " of " << games;
}
