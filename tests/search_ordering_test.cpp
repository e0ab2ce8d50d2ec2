// Move ordering: static exchange evaluation, flags and score bands of
// ScoreMoves, PickBest and SortMoves, killers and the history tables.
#include <gtest/gtest.h>

#include <string>

#include "board/fen.h"
#include "board/movegen.h"
#include "board/notation.h"
#include "board/tables.h"
#include "search/ordering.h"
#include "search/threads.h"
#include "tests/test_support.h"

namespace {

// Index of the list entry holding move (flags ignored), or -1.
int Find(const MoveList &list, Move move) {
  // Both sides can differ in flag bits only: ScoreMoves writes MoveFlagPassed and MoveFlagCheck
  // into the list's words, so the comparison masks the list entry down to MoveBits. The move
  // argument is not masked and must come in without flags.
  for (uint32_t i = 0; i < list.count; i++)
    if ((list.moves[i].move & MoveBits) == move) return (int)i;
  return -1;
}

// The killers and history tables belong to the main worker and outlive a single test, so the
// fixture clears them on both sides: before, so that exact scores can be expected, and after, so
// that planted values do not change the move order or node counts of a later test.
class OrderingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetKillers(MainWorker().tables);
    ResetHistory(MainWorker().tables);
  }
  void TearDown() override {
    ResetKillers(MainWorker().tables);
    ResetHistory(MainWorker().tables);
  }
};

}  // namespace

// The expected values follow from pawn 110, knight 380, bishop 400, rook 600 and queen 1200. Pawn
// takes queen and is recaptured: 1200 - 110 = 1090. A quiet promotion gains the difference, 1200 -
// 110 = 1090 for a queen and 380 - 110 = 270 for a knight.
TEST(See, ExchangeCases) {
  struct Case {
    const char *what;
    const char *fen;
    const char *move;
    // Net material for the side making the move, with either side free to stop capturing when
    // going on would cost it more.
    int see;
  };
  // Three traced cases. Nb5xd6 with doubled black rooks: 110 - 380 + 600 - 600 = -270; the second
  // rook must count, or White's rook would win the last exchange. Ng1-e2 attacked twice: -380 +
  // 400 - 380 = -360, while with one attacker Black would lose a bishop for a knight and declines,
  // giving 0. En passant with Rd1: removing the d5 pawn opens the file, so Rxd6 would lose a rook
  // for a pawn and the result stays 110.
  const Case cases[] = {
      {"pawn takes a queen defended by a pawn", "4k3/8/4p3/3q4/4P3/8/8/4K3 w - - 0 1", "e4d5",
       1090},
      {"queen takes a pawn defended by a pawn", "4k3/8/4p3/3p4/8/8/3Q4/4K3 w - - 0 1", "d2d5",
       -1090},
      {"undefended pawn", "4k3/8/8/3p4/8/8/3Q4/4K3 w - - 0 1", "d2d5", 110},
      {"knight for knight, pawn recaptures", "4k3/8/4p3/3n4/8/2N5/8/4K3 w - - 0 1", "c3d5", 0},
      {"the queen does not recapture into the knight", "3qk3/8/8/3p4/5N2/8/8/3RK3 w - - 0 1",
       "d1d5", 110},
      {"rook behind rook counts from the start", "3rk3/3r4/3p4/1N6/8/8/8/3RK3 w - - 0 1", "b5d6",
       -270},
      {"rook behind a queen only after the queen took", "3rk3/8/4p3/3n4/8/2NQ4/8/3R2K1 w - - 0 1",
       "c3d5", 0},
      {"black to move, bishop behind the mover", "4k3/8/2b5/3b4/4P3/3P4/8/4K3 b - - 0 1", "d5e4",
       -180},
      {"the rook behind the queen keeps the king from recapturing",
       "8/8/4kn2/3r4/8/2NQ4/8/3R2K1 w - - 0 1", "c3d5", 600},
      {"king does not recapture into an attacked square", "4k3/5n2/3p4/4p3/2N1K3/8/8/8 w - - 0 1",
       "c4e5", -270},
      {"quiet move to a square a pawn attacks", "4k3/8/8/8/4p3/8/8/4K1N1 w - - 0 1", "g1f3", -380},
      {"quiet move to a safe square", "4k3/8/8/8/8/8/8/4K1N1 w - - 0 1", "g1h3", 0},
      {"quiet move to an attacked square defended once", "4k3/8/8/8/8/3b4/8/2N1K1N1 w - - 0 1",
       "g1e2", 0},
      {"quiet move defended once and attacked twice", "4r1k1/8/8/8/8/3b4/8/2N3NK w - - 0 1", "g1e2",
       -360},
      {"quiet queen promotion", "4k3/P7/8/8/8/8/8/4K3 w - - 0 1", "a7a8q", 1090},
      {"knight under-promotion", "4k3/P7/8/8/8/8/8/4K3 w - - 0 1", "a7a8n", 270},
      {"promotion onto a defended square", "r3k3/1P6/8/8/8/8/8/4K3 w - - 0 1", "b7b8q", -110},
      {"capture-promotion", "1r2k3/P7/8/8/8/8/8/4K3 w - - 0 1", "a7b8q", 1690},
      {"en passant opens the file behind the victim", "3rk3/8/8/3pP3/8/8/8/3RK3 w - d6 0 1", "e5d6",
       110},
      {"en passant, no support", "3rk3/8/8/3pP3/8/8/8/4K3 w - d6 0 1", "e5d6", 0},
      {"castling has no exchange", "4k3/8/8/8/8/8/8/4K2R w K - 0 1", "e1g1", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const Board board = FenBoard(c.fen);
    EXPECT_EQ(See(board, ParsedMove(board, c.move)), c.see);
  }
}

TEST(See, LeavesTheBoardUntouched) {
  const Board board = FenBoard("3rk3/8/8/3pP3/8/8/8/3RK3 w - d6 0 1");
  const Board copy = board;
  See(board, ParsedMove(board, "e5d6"));
  // Compares every byte of the board, so a change to any field shows up. En passant is the
  // demanding case, because the captured pawn does not stand on the target square.
  EXPECT_EQ(memcmp(&board, &copy, sizeof board), 0);
}

TEST_F(OrderingTest, FlagsForPassedPawnsAndDirectChecks) {
  struct Case {
    const char *what;
    const char *fen;
    const char *move;
    bool passed, check;
  };
  // Only pawns ahead of the mover, on its own or a neighbouring file, deny the passed flag: a pawn
  // level with it does not, but a friendly pawn ahead on the same file does. The check flag covers
  // direct checks by the moved piece. In the castling case the rook lands on f1 facing the king on
  // f8, and still no flag is expected.
  const Case cases[] = {
      {"free pawn", "4k3/8/8/8/8/8/P7/4K3 w - - 0 1", "a2a3", true, false},
      {"enemy pawn ahead on a neighbouring file", "4k3/1p6/8/8/8/8/P7/4K3 w - - 0 1", "a2a3", false,
       false},
      {"enemy pawn beside it", "4k3/8/8/8/8/8/Pp6/4K3 w - - 0 1", "a2a3", true, false},
      {"rear pawn of a doubled pair", "4k3/8/8/8/P7/8/P7/4K3 w - - 0 1", "a2a3", false, false},
      {"front pawn of a doubled pair", "4k3/8/8/8/P7/8/P7/4K3 w - - 0 1", "a4a5", true, false},
      {"black passed pawn", "4k3/7p/8/8/8/8/8/4K3 b - - 0 1", "h7h6", true, false},
      {"black pawn blocked by a white one", "4k3/7p/8/8/8/6P1/8/4K3 b - - 0 1", "h7h6", false,
       false},
      {"pawn push giving check", "8/8/4k3/8/3P4/8/8/4K3 w - - 0 1", "d4d5", true, true},
      {"knight move without check", "4k3/8/8/8/8/8/8/4K1N1 w - - 0 1", "g1f3", false, false},
      {"knight check", "4k3/8/8/8/4N3/8/8/4K3 w - - 0 1", "e4d6", false, true},
      {"rook check along an open file", "4k3/8/8/8/8/8/8/R3K3 w - - 0 1", "a1a8", false, true},
      {"bishop check", "4k3/8/8/8/8/8/8/4KB2 w - - 0 1", "f1b5", false, true},
      {"bishop move without check", "4k3/8/8/8/8/8/8/4KB2 w - - 0 1", "f1c4", false, false},
      {"queen check on a diagonal", "4k3/8/8/8/8/8/8/3QK3 w - - 0 1", "d1a4", false, true},
      {"discovered check is not flagged", "4k3/8/8/8/4N3/8/8/4RK2 w - - 0 1", "e4c5", false, false},
      {"castling never carries a flag", "5k2/8/8/8/8/8/8/4K2R w K - 0 1", "e1g1", false, false},
      {"king moves never carry a flag", "4k3/8/8/8/8/8/8/4K3 w - - 0 1", "e1d2", false, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.what) + " " + c.move);
    const Board board = FenBoard(c.fen);
    const Move move = ParsedMove(board, c.move);
    MoveList list;
    GenerateLegal(board, list);
    // The last two arguments are the ply, which selects the killers, and the hash move, where 0
    // means none. Scoring also writes the flags into the move words, which is what this test
    // reads.
    ScoreMoves(MainWorker().tables, board, list, 0, 0);
    const int i = Find(list, move);
    ASSERT_GE(i, 0);
    EXPECT_EQ((list.moves[i].move & MoveFlagPassed) != 0, c.passed);
    EXPECT_EQ((list.moves[i].move & MoveFlagCheck) != 0, c.check);
  }
}

// The bands from top to bottom: hash move, captures that do not lose material, first killer,
// second killer, castling, quiet moves by history, losing captures. A capture adds its exchange
// value to its band's base, so Qxa5 gets 2147400000 + 110 and Qxd5 gets -2147400000 - 1090. Both
// still fit in 32 bits.
TEST_F(OrderingTest, ScoreBands) {
  // White: Qd2 can take a5 (free) or d5 (defended by e6), Ne2, both castlings.
  const Board board = FenBoard("4k3/8/4p3/p2p4/8/8/3QN2P/R3K2R w KQ - 0 1");
  MainWorker().tables.killer1[3] = ParsedMove(board, "e2g3");
  MainWorker().tables.killer2[3] = ParsedMove(board, "a1b1");
  MainWorker().tables.killer1[0] = ParsedMove(board, "e2c3");  // another ply's killer plays no part
  // History is indexed by piece, colour and destination, not by origin square, so this entry
  // serves any white knight move to f4.
  MainWorker().tables.historyScore[Knight][White][F4] = 77;
  // A negative history score puts Rg1 below untried quiet moves, which score 0, yet far above the
  // losing captures.
  MainWorker().tables.historyScore[Rook][White][G1] = -12;

  MoveList list;
  GenerateLegal(board, list);
  ScoreMoves(MainWorker().tables, board, list, 3, ParsedMove(board, "h2h3"));
  struct Expect {
    const char *move;
    int32_t score;
  };
  const Expect expected[] = {
      {"h2h3", HashMoveScore},
      {"d2a5", 2147400000 + 110},
      {"d2d5", -1090 - 2147400000},
      {"e2g3", 2147300002},
      {"a1b1", 2147300000},
      {"e2c3", 0},
      {"e2f4", 77},
      {"h1g1", -12},
      {"h2h4", 0},
      {"e1g1", CastleScore},
      {"e1c1", CastleScore},
  };
  for (const Expect &e : expected) {
    const int i = Find(list, ParsedMove(board, e.move));
    ASSERT_GE(i, 0) << e.move;
    EXPECT_EQ(list.moves[i].score, e.score) << e.move;
  }
  // Castling sits between the killers and every history score.
  EXPECT_GT(CastleScore, 2147200000);
  EXPECT_LT(CastleScore, Killer2Score);
}

TEST_F(OrderingTest, KillerThatIsAlsoHashMoveOrACaptureWord) {
  const Board board = FenBoard("4k3/8/8/3p4/8/8/8/3QK1N1 w - - 0 1");
  const Move nf3 = ParsedMove(board, "g1f3");
  const Move qxd5 = ParsedMove(board, "d1d5");
  // The same move is both killer and hash move; the hash move's score must win.
  MainWorker().tables.killer1[2] = nf3;
  // Same squares as the capture, but the quiet word: not the capture.
  MainWorker().tables.killer2[2] = MakeMoveWord(D1, D5, Queen, NoPiece, NoPiece);
  MoveList list;
  GenerateLegal(board, list);
  ScoreMoves(MainWorker().tables, board, list, 2, nf3);
  EXPECT_EQ(list.moves[Find(list, nf3)].score, HashMoveScore);
  EXPECT_EQ(list.moves[Find(list, qxd5)].score, 2147400000 + 110);
}

TEST(PickBest, LaterEntryFirstOnEqualScoresAndPickedNeverAgain) {
  MoveList list;
  // PickedScore marks an entry as used, so PickedScore + 1 is the lowest score that can still be
  // picked.
  const int32_t scores[] = {5, 9, 9, -3, 9, PickedScore + 1};
  list.count = 6;
  for (uint32_t i = 0; i < list.count; i++) {
    list.moves[i].move = 100 + i;
    list.moves[i].score = scores[i];
  }
  // The three nines sit at indexes 1, 2 and 4 and come out last index first: 104, 102, 101. Then
  // follow 5, -3 and the lowest score.
  const Move expected[] = {104, 102, 101, 100, 103, 105};
  for (Move m : expected) EXPECT_EQ(PickBest(list), m);
  EXPECT_EQ(PickBest(list), 0u);
  // Picking overwrites the score in place, so a list that has been picked through can't be picked
  // again without new scores.
  for (uint32_t i = 0; i < list.count; i++) EXPECT_EQ(list.moves[i].score, PickedScore);
  // A flagged move comes back with its flags; an empty list gives none.
  list.count = 1;
  list.moves[0] = {0x186395 | MoveFlagCheck, 1};
  EXPECT_EQ(PickBest(list), 0x186395u | MoveFlagCheck);
  list.count = 0;
  EXPECT_EQ(PickBest(list), 0u);
  // A null word counts as none.
  list.count = 1;
  list.moves[0] = {0, 7};
  EXPECT_EQ(PickBest(list), 0u);
}

TEST(SortMoves, DescendingAndStable) {
  MoveList list;
  // The extremes lie almost the whole 32-bit range apart: a comparison that subtracts one score
  // from the other would overflow and misplace them.
  const int32_t scores[] = {3, 7, 3, 2147483647, -5, 7, 3, -2147400110};
  list.count = 8;
  for (uint32_t i = 0; i < list.count; i++) list.moves[i] = {200 + i, scores[i]};
  SortMoves(list);
  // Equal scores keep their list order here (201 before 205; 200, 202, 206), the opposite of
  // PickBest, which takes the later entry first.
  const Move order[] = {203, 201, 205, 200, 202, 206, 204, 207};
  for (uint32_t i = 0; i < list.count; i++) EXPECT_EQ(list.moves[i].move, order[i]) << i;
}

TEST_F(OrderingTest, KillersShiftAndIgnoreRepeatsCapturesAndCastling) {
  const Board board = FenBoard("4k3/8/8/3p4/8/8/8/3QK2R w K - 0 1");
  const Move a = ParsedMove(board, "h1h5") | MoveFlagCheck;  // stored masked
  const Move b = ParsedMove(board, "e1f1");
  // The last two arguments are ply and depth: the ply selects the killer slots, and the depth
  // squared is added to the history score, here 3 * 3 = 9.
  RecordCutoff(MainWorker().tables, White, a, 4, 3);
  EXPECT_EQ(MainWorker().tables.killer1[4].load(), a & MoveBits);
  EXPECT_EQ(MainWorker().tables.killer2[4].load(), 0u);
  RecordCutoff(MainWorker().tables, White, b, 4, 3);
  EXPECT_EQ(MainWorker().tables.killer1[4].load(), b);
  EXPECT_EQ(MainWorker().tables.killer2[4].load(), a & MoveBits);
  RecordCutoff(MainWorker().tables, White, b, 4, 5);  // already the first killer: killers unchanged
  EXPECT_EQ(MainWorker().tables.killer1[4].load(), b);
  EXPECT_EQ(MainWorker().tables.killer2[4].load(), a & MoveBits);
  // The repeated cutoff left the killers alone but still counts for history: 9 from depth 3 plus
  // 25 from depth 5. The cut count rises by one per cutoff, whatever the depth.
  EXPECT_EQ(MainWorker().tables.historyScore[King][White][F1].load(), 9 + 25);
  EXPECT_EQ(MainWorker().tables.historyCuts[King][White][F1].load(), 2);
  // Captures and castling stay out of killers and history.
  RecordCutoff(MainWorker().tables, White, ParsedMove(board, "d1d5"), 4, 3);
  RecordCutoff(MainWorker().tables, White, CastleKingSide, 4, 3);
  CountTried(MainWorker().tables, White, CastleKingSide);
  PenaliseQuiet(MainWorker().tables, White, CastleKingSide);
  EXPECT_EQ(MainWorker().tables.killer1[4].load(), b);
  EXPECT_EQ(MainWorker().tables.historyScore[Queen][White][D5].load(), 0);
  EXPECT_EQ(MainWorker().tables.historyTried[Queen][White][D5].load(), 1);
  // Scans all of White's entries, so a castling word wrongly used as an index would show up
  // wherever it landed. Tried counts start at 1, not 0, and RecordCutoff does not raise them. Only
  // Kf1 and Rh5 earned a score above.
  for (int p = 0; p < 6; p++)
    for (int s = 0; s < 64; s++) {
      EXPECT_EQ(MainWorker().tables.historyTried[p][White][s].load(), 1);
      if (!(p == King && s == F1) && !(p == Rook && s == H5)) {
        EXPECT_EQ(MainWorker().tables.historyScore[p][White][s].load(), 0) << p << " " << s;
      }
    }
  ResetKillers(MainWorker().tables);
  EXPECT_EQ(MainWorker().tables.killer1[4].load(), 0u);
  EXPECT_EQ(MainWorker().tables.killer2[4].load(), 0u);
}

TEST_F(OrderingTest, HistoryCountersAndAgeing) {
  const Move quiet = MakeMoveWord(G1, F3, Knight, NoPiece, NoPiece);
  CountTried(MainWorker().tables, Black, quiet);
  CountTried(MainWorker().tables, Black, quiet);
  // The count starts at 1, so two tries make 3.
  EXPECT_EQ(HistoryTriedOf(MainWorker().tables, Black, quiet), 3);
  PenaliseQuiet(MainWorker().tables, Black, quiet);
  EXPECT_EQ(HistoryScoreOf(MainWorker().tables, Black, quiet), -1);
  RecordCutoff(MainWorker().tables, Black, quiet, 1, 4);
  // The penalty took one point and the cutoff at depth 4 adds 16: -1 + 16 = 15.
  EXPECT_EQ(HistoryScoreOf(MainWorker().tables, Black, quiet), 15);
  EXPECT_EQ(HistoryCutsOf(MainWorker().tables, Black, quiet), 1);

  // Depth squared lifting an entry to 2147200000 divides the whole table.
  MainWorker().tables.historyScore[Knight][Black][F3] = 2147200000 - 16;
  MainWorker().tables.historyScore[Pawn][White][E4] = 40000;
  MainWorker().tables.historyScore[Rook][Black][A1] = -40000;
  RecordCutoff(MainWorker().tables, Black, quiet, 1, 4);
  // The entry reaches the limit exactly and becomes 131054, and 40000 / 16384 gives 2. Ageing
  // keeps history below the castling and killer scores, and dividing the whole table roughly
  // preserves the order between entries.
  EXPECT_EQ(HistoryScoreOf(MainWorker().tables, Black, quiet), 2147200000 / 16384);
  EXPECT_EQ(MainWorker().tables.historyScore[Pawn][White][E4].load(), 2);
  // Division gives -2, where an arithmetic right shift would give -3.
  EXPECT_EQ(MainWorker().tables.historyScore[Rook][Black][A1].load(), -2);  // towards zero
  // One short of the limit: no ageing.
  MainWorker().tables.historyScore[Knight][Black][F3] = 2147200000 - 17;
  MainWorker().tables.historyScore[Pawn][White][E4] = 40000;
  RecordCutoff(MainWorker().tables, Black, quiet, 1, 4);
  EXPECT_EQ(HistoryScoreOf(MainWorker().tables, Black, quiet), 2147199999);
  EXPECT_EQ(MainWorker().tables.historyScore[Pawn][White][E4].load(), 40000);

  // The penalty at -2147400000.
  MainWorker().tables.historyScore[Knight][Black][F3] = -2147399999;
  PenaliseQuiet(MainWorker().tables, Black, quiet);
  // One more point down reaches the limit, and the entry becomes -131066. This keeps a
  // much-penalised quiet move above the losing captures, whose scores start from the same
  // -2147400000.
  EXPECT_EQ(HistoryScoreOf(MainWorker().tables, Black, quiet), -2147400000 / 16384);
  EXPECT_EQ(MainWorker().tables.historyScore[Pawn][White][E4].load(), 2);

  // Tried counts reaching 2147483647 divide tried and cut counts.
  MainWorker().tables.historyTried[Knight][Black][F3] = 2147483646;
  MainWorker().tables.historyTried[Bishop][White][C4] = 50000;
  MainWorker().tables.historyCuts[Bishop][White][C4] = 20000;
  MainWorker().tables.historyScore[Bishop][White][C4] = 20000;
  CountTried(MainWorker().tables, Black, quiet);
  // 2147483647 is the largest signed 32-bit value, so the count is divided on reaching it, before
  // another try could overflow. Tried and cut counts shrink together, which roughly keeps their
  // ratio: 50000 and 20000 become 3 and 1.
  EXPECT_EQ(HistoryTriedOf(MainWorker().tables, Black, quiet), 2147483647 / 16384);
  EXPECT_EQ(MainWorker().tables.historyTried[Bishop][White][C4].load(), 3);
  EXPECT_EQ(MainWorker().tables.historyCuts[Bishop][White][C4].load(), 1);
  EXPECT_EQ(MainWorker().tables.historyScore[Bishop][White][C4].load(), 20000);  // scores untouched

  ResetHistory(MainWorker().tables);
  EXPECT_EQ(HistoryScoreOf(MainWorker().tables, Black, quiet), 0);
  // A reset brings tried counts back to 1, the same start value the first count above relied on,
  // while scores and cuts go to 0.
  EXPECT_EQ(HistoryTriedOf(MainWorker().tables, Black, quiet), 1);
  EXPECT_EQ(HistoryCutsOf(MainWorker().tables, Black, quiet), 0);
}
