// Benchmarks, the EPD test-suite runner and the rating error bars.
#include "protocol/bench.h"

#include <cmath>
#include <cstdio>

#include "protocol/output.h"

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
  // Half-width of the two-sided normal interval in standard errors, such as 1.95996 for 95%.
  double z;
};

const ConfidenceLevel ConfidenceLevels[] = {
    {"80% confidence ", 1.28155}, {"90% confidence ", 1.64485}, {"95% confidence ", 1.95996},
    {"98% confidence ", 2.32635}, {"99% confidence ", 2.57583},
};

}  // namespace

// Treats each game as a score of 1, 0.5 or 0 and spreads the mean by z standard errors. With 6
// wins, 2 draws and 2 losses the mean is 0.7, s is 1.6 and the margin is z * 0.1405, so 95% gives
// about 0.425 to 0.975.
ScoreInterval ComputeScoreInterval(uint32_t wins, uint32_t draws, uint32_t losses, double z) {
  const double w = wins, d = draws, l = losses;
  const double n = w + d + l;
  ScoreInterval result;
  result.mean = (w + d / 2) / n;
  const double m = result.mean;
  const double s = w * (1 - m) * (1 - m) + d * (0.5 - m) * (0.5 - m) + l * m * m;
  // One game would divide by zero below, so it gets the whole range. With no games the mean is
  // already NaN, which CmdEb prevents by refusing first.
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

// Inverts the logistic Elo curve: 0.5 gives 0 and 0.7 about 147. Scores of 0 and 1 have no finite
// rating, so fixed limits of 2000 either way replace them.
double RatingDifference(double score) {
  if (score <= 0) return -2000;
  if (score >= 1) return 2000;
  return 400 * std::log10(score / (1 - score));
}

void CmdEb(const char *line) {
  unsigned wins, draws, losses;
  if (std::sscanf(line, "eb %u %u %u", &wins, &draws, &losses) < 3) {
    ReportError("not enough parameters", line);
    return;
  }
  // No games at all leave the mean undefined: refuse instead of printing NaN.
  if (wins == 0 && draws == 0 && losses == 0) {
    ReportError("no games", line);
    return;
  }
  for (const ConfidenceLevel &level : ConfidenceLevels) {
    // The error bars are plain output: unlocked and not logged.
    std::fputs(level.label, stdout);
    const ScoreInterval interval = ComputeScoreInterval(wins, draws, losses, level.z);
    std::printf("%4.0f <= %4.0f <= %4.0f\n", RatingDifference(interval.lower),
                RatingDifference(interval.mean), RatingDifference(interval.upper));
  }
  // Pushes the table out at once even when stdout is a buffered pipe.
  std::fflush(stdout);
}
