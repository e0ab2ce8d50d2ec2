// The game record: playing, refusing and taking back moves, the record's
// capacity, and the result of every kind of finished game.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "board/fen.h"
#include "board/notation.h"
#include "board/tables.h"
#include "game/game.h"
#include "game/position.h"
#include "tests/test_support.h"

namespace {

class GameRecord : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { InitTestTables(); }
  void SetUp() override { NewGame(); }

  // Plays blank-separated moves through PlayMove; false at the first
  // text that is not a legal move or a move that is refused.
  static bool Play(const std::string &moves) {
    std::istringstream in(moves);
    std::string word;
    while (in >> word) {
      Move move = ParseMove(GameHistory.boards[GameHistory.current.load()], word.c_str());
      if (move == 0) {
        ADD_FAILURE() << "not a legal move: " << word;
        return false;
      }
      if (PlayMove(move) != 0) return false;
    }
    return true;
  }

  static std::string Result() {
    char text[ResultTextSize];
    bool over = CheckGameEnd(text);
    EXPECT_EQ(over, text[0] != '\0');
    return text;
  }
};

TEST_F(GameRecord, NewGameStartsAtIndexZeroWithFullMoveOne) {
  ASSERT_TRUE(Play("e2e4 e7e5 g1f3"));
  NewGame();
  EXPECT_EQ(GameHistory.current.load(), 0u);
  EXPECT_EQ(GameHistory.plyCounter.load(), 2u);
  EXPECT_EQ(GameHistory.boards[0].key, InitialBoard.key);
  char fen[256];
  BoardToFen(GameHistory.boards[0], fen);
  EXPECT_STREQ(fen, "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1\n");
}

TEST_F(GameRecord, MovesAppendAndTakeBackReturns) {
  ASSERT_TRUE(Play("e2e4 e7e5"));
  EXPECT_EQ(GameHistory.current.load(), 2u);
  EXPECT_EQ(GameHistory.plyCounter.load(), 4u);
  const uint64_t afterE5 = GameHistory.boards[2].key;
  EXPECT_NE(afterE5, InitialBoard.key);

  TakeBack(2);
  EXPECT_EQ(GameHistory.current.load(), 0u);
  EXPECT_EQ(GameHistory.plyCounter.load(), 2u);
  EXPECT_EQ(CurrentBoard().key, InitialBoard.key);
  // The taken-back positions stay in place above the current index.
  EXPECT_EQ(GameHistory.boards[2].key, afterE5);

  // A different move overwrites them.
  ASSERT_TRUE(Play("d2d4"));
  EXPECT_EQ(GameHistory.current.load(), 1u);
  EXPECT_EQ(GameHistory.plyCounter.load(), 3u);
  EXPECT_EQ(CurrentBoard().mailbox[D4], Pawn);
}

// Moves the record refuses, with the line each prints; nothing changes.
TEST_F(GameRecord, RefusedMovesPrintTheirTextAndChangeNothing) {
  struct Case {
    const char *fen;  // null: the start position
    Move move;
    const char *output;
  };
  const Case cases[] = {
      // Null move while in check.
      {"4k3/8/8/8/8/8/4r3/4K3 w - - 0 1", NullMove, "Illegal Move: Null\n"},
      // A move word that is not among the legal moves (a stale caller).
      {nullptr, MakeMoveWord(E2, E5, Pawn, NoPiece, NoPiece), "Illegal Move: e2e5\n"},
      {nullptr, MakeMoveWord(G1, G3, Knight, NoPiece, NoPiece), "Illegal Move: g1g3\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.output);
    if (c.fen) {
      ParseFen(c.fen);
    } else {
      NewGame();
    }
    const Board before = CurrentBoard();
    const uint32_t ply = GameHistory.plyCounter.load();
    testing::internal::CaptureStdout();
    EXPECT_EQ(PlayMove(c.move), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.output);
    EXPECT_EQ(GameHistory.current.load(), 0u);
    EXPECT_EQ(GameHistory.plyCounter.load(), ply);
    EXPECT_EQ(CurrentBoard().key, before.key);
  }
}

TEST_F(GameRecord, NullMoveOutOfCheckPassesTheTurn) {
  ASSERT_EQ(PlayMove(NullMove), 0);
  EXPECT_EQ(GameHistory.current.load(), 1u);
  EXPECT_EQ(CurrentBoard().side, Black);
  EXPECT_EQ(CurrentBoard().occupied, InitialBoard.occupied);
}

TEST_F(GameRecord, RejectedPositionAcceptsNoMove) {
  testing::internal::CaptureStdout();
  ParseFen("this is no position\n");
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(CurrentBoard().occupied, 0u);
  testing::internal::CaptureStdout();
  EXPECT_EQ(PlayMove(MakeMoveWord(E2, E4, Pawn, NoPiece, NoPiece)), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Illegal Move: e2e4\n");
  EXPECT_EQ(GameHistory.current.load(), 0u);
  // No position at all: no result to claim either.
  EXPECT_EQ(Result(), "");
}

// The record's last index is 2047: a move that would need index 2048 is
// refused with an error and changes nothing.
TEST_F(GameRecord, FullRecordRefusesTheMove) {
  GameHistory.boards[GameHistorySize - 2] = InitialBoard;
  GameHistory.current = GameHistorySize - 2;
  EXPECT_TRUE(GameRecordHasRoom());
  ASSERT_TRUE(Play("e2e4"));
  EXPECT_EQ(GameHistory.current.load(), GameHistorySize - 1);
  EXPECT_FALSE(GameRecordHasRoom());

  const uint32_t ply = GameHistory.plyCounter.load();
  const Move e5 = ParseMove(CurrentBoard(), "e7e5");
  ASSERT_NE(e5, 0u);
  testing::internal::CaptureStdout();
  EXPECT_EQ(PlayMove(e5), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error (game record full): e7e5\n");
  EXPECT_EQ(GameHistory.current.load(), GameHistorySize - 1);
  EXPECT_EQ(GameHistory.plyCounter.load(), ply);
}

// How games end: a position (FEN or the start), moves played from it, and the
// result text, empty while the game goes on.
TEST_F(GameRecord, ResultOfTheCurrentPosition) {
  struct Case {
    const char *name;
    const char *fen;  // null: the start position
    const char *moves;
    const char *result;
  };
  const Case cases[] = {
      {"start", nullptr, "", ""},
      {"fool's mate", nullptr, "f2f3 e7e5 g2g4 d8h4", ResultBlackMates},
      {"scholar's mate", nullptr, "e2e4 e7e5 d1h5 b8c6 f1c4 g8f6 h5f7", ResultWhiteMates},
      {"knight dance, second occurrence", nullptr, "g1f3 g8f6 f3g1 f6g8", ""},
      {"knight dance, one ply short", nullptr, "g1f3 g8f6 f3g1 f6g8 g1f3 g8f6 f3g1", ""},
      {"knight dance, third occurrence", nullptr, "g1f3 g8f6 f3g1 f6g8 g1f3 g8f6 f3g1 f6g8",
       ResultRepetition},
      // The repetition is found across a different route to the same square.
      {"third occurrence by another route", nullptr, "g1f3 g8f6 f3g1 f6g8 b1c3 b8c6 c3b1 c6b8",
       ResultRepetition},
      {"stalemate", "7k/5Q2/6K1/8/8/8/8/8 b - - 0 1", "", ResultStalemate},
      {"stalemate after the move", "7k/8/6K1/8/8/8/8/5Q2 w - - 0 1", "f1f7", ResultStalemate},
      {"bare kings", "8/8/8/4k3/8/8/8/4K3 w - - 0 1", "", ResultInsufficient},
      {"king and knight against king", "8/8/8/4k3/8/8/8/4K1N1 w - - 0 1", "", ResultInsufficient},
      {"king against king and bishop", "4k3/8/8/3b4/8/8/8/4K3 w - - 0 1", "", ResultInsufficient},
      {"capture leaving king and bishop", "4k3/8/8/3b4/8/8/3r4/4K3 w - - 0 1", "e1d2",
       ResultInsufficient},
      {"knight against knight", "4k1n1/8/8/8/8/8/8/4K1N1 w - - 0 1", "", ""},
      {"bishop against bishop", "4kb2/8/8/8/8/8/8/2B1K3 w - - 0 1", "", ""},
      {"two knights", "8/8/8/4k3/8/8/8/1N2K1N1 w - - 0 1", "", ""},
      {"king and pawn", "8/8/8/4k3/8/8/4P3/4K3 w - - 0 1", "", ""},
      {"fifty-move clock at 100", "8/8/8/4k3/8/8/4P3/4K3 w - - 100 80", "", ResultFiftyMoves},
      {"fifty-move clock reaches 100", "8/8/8/4k3/8/8/4P3/4K3 w - - 99 80", "e1d1",
       ResultFiftyMoves},
      {"fifty-move clock above 100", "8/8/8/4k3/8/8/4P3/4K3 w - - 101 80", "", ""},
      // Mate on the hundredth quiet ply is mate, not a draw.
      {"mate with the clock at 100", "R5k1/5ppp/8/8/8/8/8/6K1 b - - 100 80", "", ResultWhiteMates},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.fen) {
      ParseFen(c.fen);
      ASSERT_NE(CurrentBoard().occupied, 0u) << "fixture FEN rejected";
    } else {
      NewGame();
    }
    ASSERT_TRUE(Play(c.moves));
    EXPECT_EQ(Result(), c.result);
  }
}

}  // namespace
