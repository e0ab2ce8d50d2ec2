// Benchmarks, the EPD test-suite runner and the rating error bars.
#include "console/bench.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/output.h"
#include "base/settings.h"
#include "board/fen.h"
#include "console/console.h"
#include "game/game.h"
#include "game/position.h"
#include "search/hash.h"
#include "search/modern_search.h"
#include "search/ordering.h"
#include "search/search.h"
#include "search/threads.h"
#include "search/timeman.h"

const BenchPosition BenchPositions[BenchPositionCount] = {
    {"3r1k2/4npp1/1ppr3p/p6P/P2PPPP1/1NR5/5K2/2R5 w", 12},
    {"rnbqkb1r/p3pppp/1p6/2ppP3/3N4/2P5/PPP1QPPP/R1B1KB1R w", 12},
    {"4b3/p3kp2/6p1/3pP2p/2pP1P2/4K1P1/P3N2P/8 w", 15},
    {"r3r1k1/ppqb1ppp/8/4p1NQ/8/2P5/PP3PPP/R3R1K1 b", 12},
    {"2r2rk1/1bqnbpp1/1p1ppn1p/pP6/N1P1P3/P2B1N1P/1B2QPP1/R2R2K1 b", 13},
    {"r1bqk2r/pp2bppp/2p5/3pP3/P2Q1P2/2N1B3/1PP3PP/R4RK1 b", 12},
};

namespace {

struct ConfidenceLevel {
  const char *label;
  double z;
};

const ConfidenceLevel ConfidenceLevels[] = {
    {"80% confidence ", 1.28155}, {"90% confidence ", 1.64485}, {"95% confidence ", 1.95996},
    {"98% confidence ", 2.32635}, {"99% confidence ", 2.57583},
};

// Depth of the modern profile's bench beyond each position's listed depth.
constexpr int ModernBenchExtraDepth = 2;

// Deepest iteration of the test-suite runner.
constexpr int EpdDepths = 12;
// Longest EPD line read, line end included.
constexpr int EpdLineSize = 4096;

// Puts up one benchmark position as the game's only position, with the fixed
// key and empty search memory.
void SetUpBenchPosition(const BenchPosition &position) {
  ParseFen(position.fen);
  GameHistory.boards[GameHistory.current].key = BenchKey;
  ResetHistory(MainWorker().tables);
  ResetKillers(MainWorker().tables);
  ClearHash();
  MainWorker().nodes = 0;
}

// Longest file name of "epd".
constexpr int EpdNameSize = 2048;

// Searches the current position to depth on a search thread and waits for it;
// with moveTimeMs 0 time management is put into infinite mode first, else the
// search keeps that many milliseconds from its start itself. The search
// prints no thinking and plays no move. threads: the searching threads (0 =
// as set). Returns the milliseconds it took, counted from before the search
// thread starts (so never less than a fixed move time).
uint32_t RunBenchSearch(int32_t depth, uint32_t moveTimeMs, int32_t threads) {
  SearchLimits limits;
  limits.depth = depth;
  limits.post = false;
  limits.playsMove = false;
  limits.threads = threads;
  limits.moveTimeMs = moveTimeMs;
  SearchJob *job = NewSearchJob(GameHistory.boards[GameHistory.current], limits);
  GameHistory.searchRoot = GameHistory.current.load();
  StopSearch();
  if (moveTimeMs == 0) SetInfiniteTime();
  const uint64_t t0 = NowMs();
  StartSearch(job);
  WaitForSearchThreads();
  return (uint32_t)(NowMs() - t0);
}

void BeginBenchmark() {
  if (Search.running) StopSearch();
}

// A benchmark leaves a fresh game behind, and the protocol its new-game
// state (with the engine as Black).
void EndBenchmark(bool timed) {
  GameHistory.boards[0] = InitialBoard;
  GameHistory.plyCounter = 2;
  GameHistory.current = 0;
  const ConsoleHooks &hooks = CurrentConsoleHooks();
  if (hooks.benchmarkEnded) hooks.benchmarkEnded(timed);
}

// Time and nodes of a benchmark run.
struct BenchTotals {
  uint32_t ms;
  uint64_t nodes;
};

// Runs the benchmark: every position searched to its own "bench" depth, or
// to depth when that is above 0, one dot a position, then the time line.
// Returns the total time and nodes.
BenchTotals RunBench(int32_t depth) {
  BenchTotals totals{0, 0};
  const bool modern = Settings.profile.load() == ProfileModern;
  for (const BenchPosition &position : BenchPositions) {
    SetUpBenchPosition(position);
    if (modern) ModernClearTables();
    // One thread whatever the setting: the node count is the signature. The
    // modern search, more selective, goes deeper.
    const int32_t listed = modern ? position.depth + ModernBenchExtraDepth : position.depth - 3;
    totals.ms += RunBenchSearch(depth > 0 ? depth : listed, 0, 1);
    Print(".");
    totals.nodes += MainWorker().nodes;
  }
  Print("\nTime: %u ms\n", totals.ms);
  return totals;
}

// Nodes per second over the milliseconds the searches took (at least one).
unsigned long long NodesPerSecond(const BenchTotals &totals) {
  return static_cast<unsigned long long>(totals.nodes * 1000 / (totals.ms ? totals.ms : 1));
}

}  // namespace

void CmdBench(const CommandLine &command) {
  // "bench [classic|modern]": the profile named, else the one set.
  char word[32] = "";
  const int32_t set = Settings.profile.load();
  int32_t profile = set;
  if (std::sscanf(command.rest, "%31s", word) == 1) {
    profile = ProfileFromName(word);
    if (profile < 0) {
      Print("Error (unknown profile): %s\n", word);
      return;
    }
  }
  BeginBenchmark();
  Settings.profile = profile;
  const BenchTotals totals = RunBench(0);
  Print("Nodes: %llu\n", static_cast<unsigned long long>(totals.nodes));
  Print("Nodes/second: %llu\n", NodesPerSecond(totals));
  Settings.profile = set;
  EndBenchmark(false);
}

int BenchCommandLine(int argc, char **argv) {
  int32_t depth = 0;
  if (argc > 3) {
    fprintf(stderr, "kelvo bench: too many arguments (usage: kelvo bench [depth])\n");
    return 2;
  }
  if (argc == 3) {
    char *end = nullptr;
    errno = 0;
    const long value = strtol(argv[2], &end, 10);
    if (end == argv[2] || *end != '\0' || errno != 0 || value < 1 || value >= MaxPly) {
      fprintf(stderr, "kelvo bench: the depth must be a whole number from 1 to %d, not \"%s\"\n",
              MaxPly - 1, argv[2]);
      return 2;
    }
    depth = static_cast<int32_t>(value);
  }
  BeginBenchmark();
  const BenchTotals totals = RunBench(depth);
  Print("Nodes searched: %llu\n", static_cast<unsigned long long>(totals.nodes));
  Print("Nodes/second: %llu\n", NodesPerSecond(totals));
  return 0;
}

void CmdBench2(const CommandLine &) {
  BeginBenchmark();
  SetFiniteClock();
  uint32_t totalMs = 0;
  uint64_t totalNodes = 0;
  for (const BenchPosition &position : BenchPositions) {
    SetUpBenchPosition(position);
    // Five seconds a position, on the set number of threads: the speed of
    // the engine as configured.
    totalMs += RunBenchSearch(127, 5000, 0);
    Print(".");
    totalNodes += SearchNodes();
  }
  Print("\nTime: %u ms\n", totalMs);
  // Nodes per second as total nodes over whole seconds, both divisions on
  // integers. The run takes 30 s or more, so the seconds are never 0; the
  // guard only keeps a run cut short from dividing by zero.
  const uint64_t seconds = totalMs / 1000;
  Print("Nodes: %llu\nNodes/Sec: %llu\n", static_cast<unsigned long long>(totalNodes),
        static_cast<unsigned long long>(totalNodes / (seconds ? seconds : 1)));
  EndBenchmark(true);
}

void CmdEpd(const CommandLine &command) {
  // The file name follows "epd" and one blank, without the line end.
  char name[EpdNameSize] = "";
  if (std::strlen(command.text) > 4) {
    std::snprintf(name, sizeof name, "%s", command.text + 4);
    size_t length = std::strlen(name);
    if (length > 0 && name[length - 1] == '\n') name[length - 1] = '\0';
  }
  // A directory opens for reading but yields no lines; it is as unusable as a
  // missing file and is reported the same way.
  FILE *file = std::fopen(name, "r");
  struct stat status;
  if (file && fstat(fileno(file), &status) == 0 && S_ISDIR(status.st_mode)) {
    std::fclose(file);
    file = nullptr;
  }
  if (!file) {
    Print("Bad File %s\n-\n", name);
    return;
  }
  // A search still running would share the tables and the node counter.
  if (Search.running) StopSearch();

  SetInfiniteTime();
  Search.nodeLimit = 0;
  Search.running = true;
  uint64_t totals[EpdDepths] = {};
  int positionNumber = 0;
  char text[EpdLineSize];
  while (std::fgets(text, sizeof text, file)) {
    ClearHash();
    ResetHistory(MainWorker().tables);
    ResetKillers(MainWorker().tables);
    // An EPD line's first four fields are a FEN record without its counters;
    // the operations after them are not read.
    int fields = 0;
    for (char *p = text; *p; ++p) {
      const bool blank = *p == ' ' || *p == '\t';
      if (!blank && (p == text || p[-1] == ' ' || p[-1] == '\t') && ++fields == 5) {
        *p = '\0';
        break;
      }
    }
    SetColour(Red);
    char reason[FenReasonSize];
    if (!ParseFen(text, reason)) ReportIllegalPosition(reason);
    ResetColour();
    const Board &board = GameHistory.boards[GameHistory.current];
    if (board.occupied == 0) break;  // rejected: the run ends here
    GameHistory.searchRoot = GameHistory.current.load();
    const ConsoleHooks &hooks = CurrentConsoleHooks();
    if (hooks.positionSetUp) hooks.positionSetUp();
    // The thinking output's times count from here.
    Search.startTime = NowMs();
    MainWorker().nodes = 0;
    positionNumber++;
    for (int depth = 1; depth <= EpdDepths; depth++) {
      Print("Position %d, Depth %d\n", positionNumber, depth);
      RunIteration(NewSearchJob(board, depth, -Infinity, Infinity));
      totals[depth - 1] += MainWorker().nodes;
    }
  }
  std::fclose(file);
  Search.running = false;
  for (int depth = 1; depth <= EpdDepths; depth++) {
    Print("%d %llu\n", depth, static_cast<unsigned long long>(totals[depth - 1]));
  }
}

ScoreInterval ComputeScoreInterval(uint32_t wins, uint32_t draws, uint32_t losses, double z) {
  const double w = wins, d = draws, l = losses;
  const double n = w + d + l;
  ScoreInterval result;
  result.mean = (w + d / 2) / n;
  const double m = result.mean;
  const double s = w * (1 - m) * (1 - m) + d * (0.5 - m) * (0.5 - m) + l * m * m;
  if (n <= 1) {
    result.lower = 0;
    result.upper = 1;
    return result;
  }
  const double sd = std::sqrt(s / (n - 1));
  const double margin = z * sd / std::sqrt(n - 1);
  result.lower = std::fmax(0.0, m - margin);
  result.upper = std::fmin(1.0, m + margin);
  return result;
}

double RatingDifference(double score) {
  if (score <= 0) return -2000;
  if (score >= 1) return 2000;
  // A score a hair below 1 (or above 0) would give more than the clip at the
  // ends; clipping it too keeps lower <= mean <= upper.
  return std::fmax(-2000.0, std::fmin(2000.0, 400 * std::log10(score / (1 - score))));
}

namespace {

enum CountRead : int { CountOk, CountMissing, CountBad };

// One game count of "eb" at p: a decimal number from 0 to 4294967295 that
// ends at a blank or the end of the line. p moves past it.
CountRead ReadCount(const char *&p, uint32_t *count) {
  while (*p == ' ' || *p == '\t') p++;
  if (*p == '\0' || *p == '\n' || *p == '\r') return CountMissing;
  uint64_t n = 0;
  const char *start = p;
  for (; *p >= '0' && *p <= '9'; p++) {
    n = n * 10 + static_cast<uint64_t>(*p - '0');
    if (n > 0xFFFFFFFFull) return CountBad;
  }
  if (p == start || !(*p == '\0' || std::isspace(static_cast<unsigned char>(*p)))) return CountBad;
  *count = static_cast<uint32_t>(n);
  return CountOk;
}

}  // namespace

void CmdEb(const CommandLine &command) {
  // "eb", then exactly three counts; a sign, a fraction, a count beyond 32
  // bits or a fourth word is refused rather than read as some other number.
  uint32_t counts[3];
  const char *p = command.rest;
  for (uint32_t &count : counts) {
    const CountRead read = ReadCount(p, &count);
    if (read == CountMissing) {
      ReportError("not enough parameters", command.text);
      return;
    }
    if (read == CountBad) {
      ReportError("bad argument", command.text);
      return;
    }
  }
  while (*p && std::isspace(static_cast<unsigned char>(*p))) p++;
  if (*p) {
    ReportError("bad argument", command.text);
    return;
  }
  const uint32_t wins = counts[0], draws = counts[1], losses = counts[2];
  // No games at all leave the mean undefined: refuse instead of printing NaN.
  if (wins == 0 && draws == 0 && losses == 0) {
    ReportError("no games", command.text);
    return;
  }
  for (const ConfidenceLevel &level : ConfidenceLevels) {
    // The error bars are plain output: unlocked and not logged.
    std::fputs(level.label, stdout);
    const ScoreInterval interval = ComputeScoreInterval(wins, draws, losses, level.z);
    std::printf("%4.0f <= %4.0f <= %4.0f\n", RatingDifference(interval.lower),
                RatingDifference(interval.mean), RatingDifference(interval.upper));
  }
  std::fflush(stdout);
}
