// Benchmarks ("bench", "bench2"), the EPD test-suite runner ("epd") and the
// rating error bars ("eb"). All run on the main thread and wait for the
// search threads they start.
#pragma once

#include <cstdint>

#include "base/command_line.h"

void CmdBench(const CommandLine &command);
void CmdBench2(const CommandLine &command);
void CmdEpd(const CommandLine &command);
void CmdEb(const CommandLine &command);

// "kelvo bench [depth]" from the command line, as testing frameworks run it:
// the benchmark of "bench" (every position to depth when one is given), then
// "Nodes searched: N" and "Nodes/second: N". Reads no input. Returns the exit
// status: 0, or 2 for a bad argument (said on standard error).
int BenchCommandLine(int argc, char **argv);

// One benchmark position: piece placement and side to move, and its depth
// byte ("bench" searches depth - 3 plies).
struct BenchPosition {
  const char *fen;
  uint8_t depth;
};

constexpr int BenchPositionCount = 6;
extern const BenchPosition BenchPositions[BenchPositionCount];

// Every benchmark position gets this key in place of the one FEN reading
// draws, so repeated runs search identical trees.
constexpr uint64_t BenchKey = 0xF0C1A89D3B2F57E4ull;

// Score interval of a match result (wins, draws, losses) at normal quantile z:
// the mean score and the bounds mean -/+ margin, clipped to [0, 1].
// Requires wins + draws + losses > 0.
struct ScoreInterval {
  double lower;
  double mean;
  double upper;
};
ScoreInterval ComputeScoreInterval(uint32_t wins, uint32_t draws, uint32_t losses, double z);

// Rating difference of a score fraction: -2000 at 0 or below, 2000 at 1 or
// above, 400 * log10(p / (1 - p)) in between, clipped to -2000 .. 2000.
double RatingDifference(double score);
