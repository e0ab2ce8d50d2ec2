// The modern profile: the switch through the real program (UCI option,
// XBoard option, command line), both benches and their determinism, games
// under time limits in both protocols (with pondering and two threads), the
// search's answers on tactical positions, the evaluation's symmetry and the
// time manager's limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/settings.h"
#include "board/movegen.h"
#include "board/notation.h"
#include "eval/eval.h"
#include "eval/modern_eval.h"
#include "search/hash.h"
#include "search/modern_timeman.h"
#include "tests/harness.h"
#include "tests/test_support.h"

namespace {

constexpr unsigned long long ClassicBenchNodes = 1489591;

// The node count of each "bench" in output.
std::vector<unsigned long long> BenchCounts(const std::string &output) {
  std::vector<unsigned long long> counts;
  const std::regex line("\\.{6}\nTime: [0-9]+ ms\nNodes: ([0-9]+)\n");
  for (std::sregex_iterator it(output.begin(), output.end(), line), end; it != end; ++it)
    counts.push_back(std::stoull((*it)[1]));
  return counts;
}

std::string RunProgram(const std::vector<std::string> &args, const std::string &input,
                       const std::string &binary = "") {
  KelvoOptions options;
  options.args = args;
  options.binary = binary;
  KelvoResult result = RunKelvo(options, input, 240000);
  EXPECT_EQ(result.exitStatus, 0) << input << result.errors;
  return result.output;
}

bool IsLegal(const Board &board, const std::string &text, Move *move) {
  MoveList list;
  GenerateLegal(board, list);
  for (uint32_t i = 0; i < list.count; i++) {
    char moveText[16];
    MoveToText(board, list.moves[i].move, moveText);
    if (text == moveText) {
      *move = list.moves[i].move;
      return true;
    }
  }
  return false;
}

// The FEN of the position with colours and ranks exchanged.
std::string MirrorFen(const std::string &fen) {
  std::istringstream in(fen);
  std::string placement, side, castling, ep;
  in >> placement >> side >> castling >> ep;
  std::vector<std::string> ranks;
  std::stringstream p(placement);
  std::string rank;
  while (std::getline(p, rank, '/')) ranks.push_back(rank);
  std::reverse(ranks.begin(), ranks.end());
  auto swapCase = [](std::string s) {
    for (char &c : s)
      c = std::isupper((unsigned char)c) ? (char)std::tolower(c) : (char)std::toupper(c);
    return s;
  };
  std::string out;
  for (size_t i = 0; i < ranks.size(); i++) out += (i ? "/" : "") + swapCase(ranks[i]);
  std::string mirroredCastling = castling == "-" ? "-" : swapCase(castling);
  std::sort(mirroredCastling.begin(), mirroredCastling.end());
  std::string mirroredEp = ep;
  if (ep != "-") mirroredEp[1] = ep[1] == '3' ? '6' : '3';
  return out + (side == "w" ? " b " : " w ") + mirroredCastling + " " + mirroredEp + " 0 1";
}

}  // namespace

// ---------------------------------------------------------------------------
// The switch and the benches

TEST(ModernProfile, BenchOfEachProfileThroughEverySwitch) {
  // The classic count is the engine's signature; the modern one is its own,
  // the same however the profile is chosen and on every run.
  const std::vector<unsigned long long> console =
      BenchCounts(RunProgram({}, "bench\nbench modern\nbench modern\nbench classic\nbench\n"));
  ASSERT_EQ(console.size(), 5u);
  EXPECT_EQ(console[0], ClassicBenchNodes);
  EXPECT_EQ(console[3], ClassicBenchNodes);
  EXPECT_EQ(console[4], ClassicBenchNodes) << "bench modern leaves the profile set as it was";
  const unsigned long long modern = console[1];
  EXPECT_EQ(console[2], modern);
  EXPECT_NE(modern, ClassicBenchNodes);
  // The command line and the XBoard option choose the profile of "bench".
  const std::vector<unsigned long long> line =
      BenchCounts(RunProgram({"-profile", "modern"}, "bench\n"));
  ASSERT_EQ(line.size(), 1u);
  EXPECT_EQ(line[0], modern);
  const std::vector<unsigned long long> option =
      BenchCounts(RunProgram({},
                             "xboard\nprotover 2\noption Profile=modern\nbench\n"
                             "option Profile=classic\nbench\n"));
  ASSERT_EQ(option.size(), 2u);
  EXPECT_EQ(option[0], modern);
  EXPECT_EQ(option[1], ClassicBenchNodes);
#if defined(KELVO_OTHER_BINARY)
  const std::string other = KELVO_OTHER_BINARY;
#else
  const std::string other;
#endif
  if (other.empty()) GTEST_SKIP() << "no other build configured (KELVO_OTHER_BINARY)";
  const std::vector<unsigned long long> there =
      BenchCounts(RunProgram({}, "bench modern\nbench\n", other));
  ASSERT_EQ(there.size(), 2u);
  EXPECT_EQ(there[0], modern) << other;
  EXPECT_EQ(there[1], ClassicBenchNodes) << other;
}

TEST(ClassicProfile, ThinkingLinesOnTheBenchPositionsAreUnchanged) {
  // The classic engine's XBoard thinking lines at depth 8 on the bench
  // positions, each after an emptied table, line for line as recorded in
  // tests/data/classic-thinking.txt (the time field, which differs from run
  // to run, written as "_"), and the move each search plays.
  const char *fens[] = {
      "3r1k2/4npp1/1ppr3p/p6P/P2PPPP1/1NR5/5K2/2R5 w - - 0 1",
      "rnbqkb1r/p3pppp/1p6/2ppP3/3N4/2P5/PPP1QPPP/R1B1KB1R w KQkq - 0 1",
      "4b3/p3kp2/6p1/3pP2p/2pP1P2/4K1P1/P3N2P/8 w - - 0 1",
      "r3r1k1/ppqb1ppp/8/4p1NQ/8/2P5/PP3PPP/R3R1K1 b - - 0 1",
      "2r2rk1/1bqnbpp1/1p1ppn1p/pP6/N1P1P3/P2B1N1P/1B2QPP1/R2R2K1 b - - 0 1",
      "r1bqk2r/pp2bppp/2p5/3pP3/P2Q1P2/2N1B3/1PP3PP/R4RK1 b - - 0 1",
  };
  KelvoProcess kelvo;
  ASSERT_TRUE(StartKelvo(kelvo, KelvoOptions{}));
  ASSERT_TRUE(RunTranscript(kelvo, {{"xboard", nullptr}, {"protover 2", "feature done=1\n"}}));
  std::string lines;
  const std::regex thinking("^([0-9]+) (-?[0-9]+) [0-9]+ ([0-9]+) (.*)$");
  for (const char *fen : fens) {
    const size_t from = kelvo.cursor;
    for (const std::string &command :
         {std::string("new"), std::string("force"), std::string("option ResetHash"),
          std::string("setboard ") + fen, std::string("sd 8"), std::string("post"),
          std::string("go")})
      SendLine(kelvo, command);
    ASSERT_TRUE(WaitFor(kelvo, "re:\nmove \\S+\n", 60000)) << fen;
    std::istringstream out(kelvo.output.substr(from, kelvo.cursor - from));
    for (std::string line; std::getline(out, line);) {
      std::smatch m;
      if (std::regex_match(line, m, thinking))
        lines += m[1].str() + " " + m[2].str() + " _ " + m[3].str() + " " + m[4].str() + "\n";
      else if (line.rfind("move ", 0) == 0)
        lines += line + "\n";
    }
  }
  SendLine(kelvo, "quit");
  EXPECT_EQ(WaitExit(kelvo), 0);
  StopKelvo(kelvo);
  std::ifstream file(std::string(KELVO_TEST_DATA) + "/classic-thinking.txt");
  ASSERT_TRUE(file.good());
  const std::string recorded((std::istreambuf_iterator<char>(file)),
                             std::istreambuf_iterator<char>());
  EXPECT_EQ(lines, recorded);
}

TEST(ModernProfile, RefusedProfileNames) {
  // A bad name is refused with a message and changes nothing.
  const std::string console = RunProgram({}, "bench fancy\nbench\n");
  EXPECT_NE(console.find("Error (unknown profile): fancy"), std::string::npos) << console;
  const std::vector<unsigned long long> counts = BenchCounts(console);
  ASSERT_EQ(counts.size(), 1u);
  EXPECT_EQ(counts[0], ClassicBenchNodes);
  const std::string xboard = RunProgram({}, "xboard\nprotover 2\noption Profile=fancy\nbench\n");
  EXPECT_NE(xboard.find("feature option=\"Profile -combo *classic /// modern\"\n"),
            std::string::npos)
      << xboard;
  EXPECT_NE(xboard.find("Error (bad argument): option Profile=fancy"), std::string::npos) << xboard;
  EXPECT_EQ(BenchCounts(xboard), std::vector<unsigned long long>{ClassicBenchNodes});
  const std::string line = RunProgram({"-profile", "fancy"}, "bench\n");
  EXPECT_NE(line.find("bad argument"), std::string::npos) << line;
  EXPECT_EQ(BenchCounts(line), std::vector<unsigned long long>{ClassicBenchNodes});
  // The feature line marks the profile set on the command line.
  const std::string marked = RunProgram({"-profile", "modern"}, "xboard\nprotover 2\n");
  EXPECT_NE(marked.find("feature option=\"Profile -combo classic /// *modern\"\n"),
            std::string::npos)
      << marked;
}

TEST(ModernProfile, UciOptionChoosesTheSearch) {
  KelvoProcess kelvo;
  ASSERT_TRUE(StartKelvo(kelvo, KelvoOptions{}));
  ASSERT_TRUE(RunTranscript(
      kelvo, {{"uci", "option name Profile type combo default classic var classic var modern\n"},
              {nullptr, "uciok\n"},
              {"setoption name Profile value sharp",
               "info string setoption Profile refused: value sharp is not one of classic, "
               "modern\n"},
              {"setoption name Profile",
               "info string setoption Profile refused: no value (one of classic, modern)\n"},
              {"setoption name Profile value modern", nullptr},
              {"uci", "option name Profile type combo default modern var classic var modern\n"},
              {nullptr, "uciok\n"}}));
  // The same depth in each profile: the modern search, far more selective,
  // needs a fraction of the classic nodes.
  auto nodesAtDepth = [&kelvo](const char *profile) -> long long {
    SendLine(kelvo, std::string("setoption name Profile value ") + profile);
    SendLine(kelvo, "ucinewgame");
    SendLine(kelvo, "position startpos moves e2e4 e7e5 g1f3 b8c6");
    const size_t from = kelvo.cursor;
    SendLine(kelvo, "go depth 11");
    if (!WaitFor(kelvo, "bestmove ", 120000)) return -1;
    std::smatch m;
    const std::string out = kelvo.output.substr(from);
    if (!std::regex_search(out, m, std::regex("info depth 11 .* nodes ([0-9]+) "))) return -2;
    return std::stoll(m[1]);
  };
  const long long classic = nodesAtDepth("classic");
  const long long modern = nodesAtDepth("modern");
  EXPECT_GT(classic, 0);
  EXPECT_GT(modern, 0);
  EXPECT_LT(modern * 3, classic) << "modern " << modern << ", classic " << classic;
  SendLine(kelvo, "quit");
  EXPECT_EQ(WaitExit(kelvo), 0);
  StopKelvo(kelvo);
}

// ---------------------------------------------------------------------------
// Games under time limits

TEST(ModernProfile, UciGameWithClockPonderingAndTwoThreads) {
  // The engine plays both sides for 40 plies on a short clock with pondering
  // and two threads; every answer is a legal move, in time.
  KelvoProcess kelvo;
  ASSERT_TRUE(StartKelvo(kelvo, KelvoOptions{}));
  ASSERT_TRUE(RunTranscript(kelvo, {{"uci", "uciok\n"},
                                    {"setoption name Profile value modern", nullptr},
                                    {"setoption name Threads value 2", nullptr},
                                    {"setoption name Ponder value true", nullptr},
                                    {"isready", "readyok\n"}}));
  InitTestTables();
  Board board = InitialBoard;
  std::string moves;
  int clock[2] = {3000, 3000};
  for (int ply = 0; ply < 40; ply++) {
    MoveList list;
    GenerateLegal(board, list);
    if (list.count == 0 || board.fifty >= 100) break;
    SendLine(kelvo, "position startpos" + (moves.empty() ? "" : " moves" + moves));
    const size_t from = kelvo.cursor;
    const auto start = std::chrono::steady_clock::now();
    // Every fifth move is pondered first and then hit.
    const std::string clocks = "wtime " + std::to_string(clock[White]) + " btime " +
                               std::to_string(clock[Black]) + " winc 30 binc 30";
    if (ply % 5 == 4) {
      SendLine(kelvo, "go ponder " + clocks);
      ASSERT_TRUE(WaitFor(kelvo, "info depth 3 ", 10000)) << kelvo.output.substr(from);
      SendLine(kelvo, "ponderhit");
    } else {
      SendLine(kelvo, "go " + clocks);
    }
    ASSERT_TRUE(WaitFor(kelvo, "re:bestmove \\S+", 5000)) << kelvo.output.substr(from);
    const int spent = (int)std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - start)
                          .count();
    std::smatch m;
    const std::string out = kelvo.output.substr(from);
    ASSERT_TRUE(std::regex_search(out, m, std::regex("bestmove (\\S+)")));
    Move move;
    ASSERT_TRUE(IsLegal(board, m[1], &move))
        << "ply " << ply << ": " << m[1] << " after" << moves << "\n"
        << out;
    // The clock: what was spent, less the reserve a move always leaves, plus
    // the increment; a move never takes more than a third of the clock.
    EXPECT_LT(spent, clock[board.side] / 3 + 300) << "ply " << ply;
    clock[board.side] = std::max(100, clock[board.side] - spent + 30);
    MakeMove(board, move);
    moves += " " + m[1].str();
  }
  SendLine(kelvo, "quit");
  EXPECT_EQ(WaitExit(kelvo), 0);
  StopKelvo(kelvo);
}

TEST(ModernProfile, SpendsItsTimeOnEveryKindOfLimit) {
  // A search on a clock or a fixed time runs for a good part of its
  // allotment and goes deep, and ends inside it; the move overhead comes off.
  struct Case {
    const char *overhead;  // Move Overhead, ms
    const char *go;
    int atLeastMs, belowMs, minDepth;
  } cases[] = {
      {"0", "go wtime 10000 btime 10000", 150, 3800, 5},
      {"0", "go wtime 4000 btime 4000 winc 100 binc 100", 80, 1800, 4},
      {"0", "go movetime 600", 500, 1500, 5},
      {"1500", "go movetime 2000", 200, 1300, 4},
      {"0", "go wtime 9000 btime 9000 movestogo 1", 1000, 4500, 5},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.go) + " overhead " + c.overhead);
    KelvoProcess kelvo;
    ASSERT_TRUE(StartKelvo(kelvo, KelvoOptions{}));
    const std::string overhead = std::string("setoption name Move Overhead value ") + c.overhead;
    ASSERT_TRUE(RunTranscript(kelvo, {{"uci", "uciok\n"},
                                      {"setoption name Profile value modern", nullptr},
                                      {"setoption name OwnBook value false", nullptr},
                                      {overhead.c_str(), nullptr},
                                      {"isready", "readyok\n"},
                                      {"position startpos moves e2e4 e7e5 g1f3", nullptr}}));
    const size_t from = kelvo.cursor;
    const auto start = std::chrono::steady_clock::now();
    SendLine(kelvo, c.go);
    ASSERT_TRUE(WaitFor(kelvo, "re:bestmove \\S+", c.belowMs + 5000)) << kelvo.output.substr(from);
    const int spent = (int)std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - start)
                          .count();
    const std::string out = kelvo.output.substr(from);
    int deepest = 0;
    const std::regex depth("info depth ([0-9]+) ");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), depth);
         it != std::sregex_iterator(); ++it)
      deepest = std::max(deepest, std::stoi((*it)[1]));
    EXPECT_GE(spent, c.atLeastMs) << out;
    EXPECT_LT(spent, c.belowMs) << out;
    EXPECT_GE(deepest, c.minDepth) << out;
    SendLine(kelvo, "quit");
    EXPECT_EQ(WaitExit(kelvo), 0);
    StopKelvo(kelvo);
  }
}

TEST(ModernProfile, XboardGameWithClockAndPondering) {
  // The engine plays Black against the moves of its own hints; every move is
  // legal and the game goes on with pondering between the moves.
  KelvoProcess kelvo;
  KelvoOptions options;
  options.args = {"-profile", "modern"};
  ASSERT_TRUE(StartKelvo(kelvo, options));
  ASSERT_TRUE(RunTranscript(kelvo, {{"xboard", nullptr},
                                    {"protover 2", "feature done=1\n"},
                                    {"new", nullptr},
                                    {"hard", nullptr},
                                    {"level 0 0:05 0.05", nullptr},
                                    {"post", nullptr}}));
  InitTestTables();
  Board board = InitialBoard;
  const char *whiteMoves[] = {"e2e4", "g1f3", "f1c4", "d2d3", "b1c3", "c1e3", "e1g1", "a2a3"};
  for (const char *white : whiteMoves) {
    Move move;
    if (!IsLegal(board, white, &move)) break;  // the game took another turn
    MakeMove(board, move);
    SendLine(kelvo, "time 500");
    SendLine(kelvo, "otim 500");
    const size_t from = kelvo.cursor;
    SendLine(kelvo, std::string("usermove ") + white);
    ASSERT_TRUE(WaitFor(kelvo, "re:\nmove \\S+\n", 10000)) << kelvo.output.substr(from);
    std::smatch m;
    const std::string out = kelvo.output.substr(from);
    ASSERT_TRUE(std::regex_search(out, m, std::regex("\nmove (\\S+)\n")));
    ASSERT_TRUE(IsLegal(board, m[1], &move)) << m[1] << "\n" << out;
    EXPECT_NE(out.find(" "), std::string::npos);
    MakeMove(board, move);
  }
  SendLine(kelvo, "quit");
  EXPECT_EQ(WaitExit(kelvo), 0);
  StopKelvo(kelvo);
}

// ---------------------------------------------------------------------------
// Search answers

TEST(ModernProfile, FindsMatesAndWinningMoves) {
  struct Case {
    const char *fen;
    const char *best;
    const char *score;  // a regular expression on the last info line's score
  } cases[] = {
      // Mate in one, and in two after a knight sacrifice.
      {"r1bqkbnr/pppp1ppp/2n5/4p3/2B1P3/5Q2/PPPP1PPP/RNB1K1NR w KQkq - 0 1", "f3f7",
       "score mate 1 "},
      {"r2qkb1r/pp2nppp/3p4/2pNN1B1/2BnP3/3P4/PPP2PPP/R2bK2R w KQkq - 1 1", "d5f6",
       "score mate 2 "},
      // Two rooks mate in two (either rook may go first).
      {"6k1/8/8/8/8/8/R7/1R4K1 w - - 0 1", "", "score mate 2 "},
      // The knight fork wins the rook.
      {"r3k3/7p/8/1N6/8/8/7P/4K3 w - - 0 1", "b5c7", "score cp [0-9]+ "},
      // The only move that does not lose to the back-rank mate.
      {"6k1/5ppp/8/8/8/8/r4PPP/1r3RK1 w - - 0 1", "f1b1", "score cp -?[0-9]+ "},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.fen);
    KelvoProcess kelvo;
    ASSERT_TRUE(StartKelvo(kelvo, KelvoOptions{}));
    const size_t from = kelvo.cursor;
    ASSERT_TRUE(RunTranscript(kelvo,
                              {{"uci", "uciok\n"},
                               {"setoption name Profile value modern", nullptr},
                               {(std::string("position fen ") + c.fen).c_str(), nullptr},
                               {"go depth 10", "re:bestmove \\S+"}},
                              60000));
    const std::string out = kelvo.output.substr(from);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(out, m, std::regex("bestmove (\\S+)")));
    if (c.best[0]) {
      EXPECT_EQ(m[1], c.best) << out;
    }
    const size_t last = out.rfind("info depth");
    ASSERT_NE(last, std::string::npos);
    EXPECT_TRUE(std::regex_search(out.substr(last), std::regex(c.score))) << out;
    SendLine(kelvo, "quit");
    EXPECT_EQ(WaitExit(kelvo), 0);
    StopKelvo(kelvo);
  }
}

// ---------------------------------------------------------------------------
// Evaluation and time manager

TEST(ModernEval, ColourMirrorGivesTheSameScore) {
  const char *fens[] = {
      "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
      "r1bqkb1r/pppp1ppp/2n2n2/4p3/2B1P3/5N2/PPPP1PPP/RNBQK2R w KQkq - 4 4",
      "r3r1k1/ppqb1ppp/8/4p1NQ/8/2P5/PP3PPP/R3R1K1 b - - 0 1",
      "4b3/p3kp2/6p1/3pP2p/2pP1P2/4K1P1/P3N2P/8 w - - 0 1",
      "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1",
      "2r2rk1/1bqnbpp1/1p1ppn1p/pP6/N1P1P3/P2B1N1P/1B2QPP1/R2R2K1 b - - 0 1",
      "8/8/3k4/8/2B5/8/3K1P2/8 w - - 0 1",
      "6k1/5p2/6p1/8/7P/8/1b3PK1/2B5 b - - 0 1",
  };
  for (const char *fen : fens) {
    SCOPED_TRACE(fen);
    const Board board = FenBoard(fen);
    const Board mirrored = FenBoard(MirrorFen(fen));
    EXPECT_EQ(ModernEvaluate(board), ModernEvaluate(mirrored)) << MirrorFen(fen);
    EXPECT_EQ(ModernPhase(board), ModernPhase(mirrored));
  }
  // The start position is balanced but for the side to move's tempo; a
  // queen up is a large score for its owner.
  EXPECT_GT(ModernEvaluate(FenBoard(fens[0])), 0);
  EXPECT_LT(ModernEvaluate(FenBoard(fens[0])), 40);
  EXPECT_GT(ModernEvaluate(FenBoard("4k3/8/8/8/8/8/8/3QK3 w - - 0 1")), 900);
  EXPECT_LT(ModernEvaluate(FenBoard("4k3/8/8/8/8/8/8/3QK3 b - - 0 1")), -900);
}

TEST(ModernEval, StrengthLevelOffsetsEveryScore) {
  // Below full strength each position's score moves by its own fixed offset,
  // within the amplitude; at full strength by nothing.
  const char *fens[] = {
      "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
      "r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq - 2 3",
      "2r2rk1/1bqnbpp1/1p1ppn1p/pP6/N1P1P3/P2B1N1P/1B2QPP1/R2R2K1 b - - 0 1",
      "6k1/5p2/6p1/8/7P/8/1b3PK1/2B5 b - - 0 1",
      "8/5k2/3p4/8/8/2B5/3K1P2/6R1 w - - 0 1",
  };
  // (Positions of more than five men: the bitbases, loaded in the
  // background, answer the smaller ones exactly.)
  std::vector<int32_t> plain;
  for (const char *fen : fens) plain.push_back(ModernEvaluate(FenBoard(fen)));
  EvaluationNoise.seed = 12345;
  EvaluationNoise.amplitude = 40;
  int moved = 0;
  for (size_t i = 0; i < plain.size(); i++) {
    const Board board = FenBoard(fens[i]);
    const int32_t noisy = ModernEvaluate(board);
    EXPECT_LE(std::abs(noisy - plain[i]), 40) << fens[i];
    EXPECT_EQ(ModernEvaluate(board), noisy) << fens[i];
    moved += noisy != plain[i];
  }
  EXPECT_GE(moved, 3);
  EvaluationNoise.amplitude = 0;
  for (size_t i = 0; i < plain.size(); i++) EXPECT_EQ(ModernEvaluate(FenBoard(fens[i])), plain[i]);
}

TEST(ModernTime, SoftAndHardLimits) {
  struct Case {
    uint32_t myTime, increment, movesPerControl, current;
    bool ponder;
  } cases[] = {
      {10000, 100, 0, 20, false}, {10000, 0, 0, 0, true},    {60000, 1000, 0, 80, false},
      {500, 50, 0, 100, false},   {30000, 0, 40, 78, false}, {30000, 0, 40, 10, false},
      {120, 0, 0, 50, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.myTime);
    TimeInputs in = {};
    in.myTime = c.myTime;
    in.incrementMs = c.increment;
    in.movesPerControl = c.movesPerControl;
    in.current = c.current;
    in.engineSide = White;
    in.ponderEnabled = c.ponder;
    in.expectedPonderKey = NoPonderKey;
    in.now = in.clockStart = 1000;
    const TimeAllotment a = ModernAllotTime(in);
    ASSERT_FALSE(a.infinite);
    const uint32_t soft = ModernClock.softMs.load();
    EXPECT_FALSE(ModernClock.hardOnly.load());
    EXPECT_GE(a.timeToUse, soft);
    EXPECT_LE(a.timeToUse, ClockCapMs(c.myTime));
    EXPECT_GE(soft, MinimumAllotmentMs);
    EXPECT_EQ(a.endTime, 1000 + a.timeToUse);
    // The soft limit spends more than a fiftieth of the clock and less than
    // half, the increment mostly used (on clocks that allow it).
    if (c.myTime >= 10000) {
      EXPECT_GT(soft, c.myTime / 50 + c.increment / 2);
      EXPECT_LT(soft, c.myTime / 2);
    }
  }
  // The last move before a control may use much more than a move early on.
  TimeInputs early = {}, last = {};
  early.myTime = last.myTime = 30000;
  early.movesPerControl = last.movesPerControl = 40;
  early.engineSide = last.engineSide = White;
  early.expectedPonderKey = last.expectedPonderKey = NoPonderKey;
  last.current = 78;  // White's 40th move
  ModernAllotTime(early);
  const uint32_t earlySoft = ModernClock.softMs.load();
  ModernAllotTime(last);
  EXPECT_GT(ModernClock.softMs.load(), 5 * earlySoft);
  // A fixed time per move is the hard limit alone; a depth limit none.
  TimeInputs fixed = {};
  fixed.myTime = 10000;
  fixed.moveTimeMs = 700;
  fixed.expectedPonderKey = NoPonderKey;
  EXPECT_EQ(ModernAllotTime(fixed).timeToUse, 700u);
  EXPECT_TRUE(ModernClock.hardOnly.load());
  fixed.depthLimit = 5;
  EXPECT_TRUE(ModernAllotTime(fixed).infinite);
  // Stamps of the real wall clock (far beyond 32 bits of milliseconds): the
  // end time lies the hard limit after the stamp, and the soft limit has not
  // run out the moment it is set.
  TimeInputs real = {};
  real.myTime = 10000;
  real.incrementMs = 100;
  real.engineSide = White;
  real.expectedPonderKey = NoPonderKey;
  real.now = real.clockStart = NowMs();
  ASSERT_GT(real.now, 0xFFFFFFFFull);
  const TimeAllotment a = ModernAllotTime(real);
  EXPECT_EQ(a.endTime, real.now + a.timeToUse);
  EXPECT_FALSE(ModernSoftTimeUp(100));
  // A stamp older than the allotment, or later than now, counts from now.
  real.clockStart = real.now - 100000;
  EXPECT_EQ(ModernAllotTime(real).endTime, real.now + a.timeToUse);
  real.clockStart = real.now + 5000;
  EXPECT_EQ(ModernAllotTime(real).endTime, real.now + a.timeToUse);
  // The move overhead comes off both limits, leaving at least the minimum.
  const uint32_t softAlone = ModernClock.softMs.load();
  real.clockStart = real.now;
  real.moveOverheadMs = 100;
  EXPECT_EQ(ModernAllotTime(real).timeToUse, a.timeToUse - 100);
  EXPECT_EQ(ModernClock.softMs.load(), softAlone - 100);
  real.moveOverheadMs = 5000;
  EXPECT_EQ(ModernAllotTime(real).timeToUse, MinimumAllotmentMs);
  fixed.depthLimit = 0;
  fixed.moveOverheadMs = 300;
  EXPECT_EQ(ModernAllotTime(fixed).timeToUse, 400u);
}
