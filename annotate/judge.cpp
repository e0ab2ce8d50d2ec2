// The judgement of moves: win percentages, the marks by either rule and the
// accuracy of moves and players.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "annotate/annotate.h"

namespace {

// Mate scores fill the band next to AnnotateMate on either side of zero. A score exactly on the
// border still counts as centipawns.
bool IsMate(int32_t score) { return std::abs(score) > AnnotateMate - AnnotateMateRange; }

// The score of a position from White's view.
int32_t WhiteView(int32_t score, uint8_t side) { return side == White ? score : -score; }

// The same score one ply later on the same line: a mate is one ply nearer.
int32_t OnePlyLater(int32_t score) {
  if (!IsMate(score)) return score;
  // Both branches move away from zero, because a nearer mate has the larger magnitude. JudgeMove
  // uses this to compare the best line and the played move from the same ply.
  return score > 0 ? score + 1 : score - 1;
}

// Centipawns held to the range the win model reads; a mate is its edge.
constexpr int32_t WinModelClip = 1000;

// The population standard deviation of values[first, first + count).
double Deviation(const std::vector<double> &values, size_t first, size_t count) {
  double mean = 0;
  for (size_t k = 0; k < count; k++) mean += values[first + k];
  // The count must not be zero; the window passed by GameAccuracies is at least 2. Values of 50
  // and 60 give a mean of 55 and a deviation of 5.
  mean /= double(count);
  double squares = 0;
  for (size_t k = 0; k < count; k++) {
    const double d = values[first + k] - mean;
    squares += d * d;
  }
  return std::sqrt(squares / double(count));
}

}  // namespace

double WinPercent(int32_t score) {
  int32_t cp = score;
  if (IsMate(score)) cp = score > 0 ? WinModelClip : -WinModelClip;
  cp = std::max(-WinModelClip, std::min(WinModelClip, cp));
  // A logistic curve through 50 at score 0: 100 centipawns give about 59.1 and -100 about 40.9.
  // The clip ends it near 97.5 and 2.5, so even a mate does not reach 100.
  return 50 + 50 * (2 / (1 + std::exp(-0.00368208 * cp)) - 1);
}

double MoveAccuracy(double winBefore, double winAfter) {
  if (winAfter >= winBefore) return 100;
  // A drop of 10 points gives about 63.6. Beyond a drop of about 80 the formula turns negative,
  // which the lower bound catches.
  const double raw = 103.1668 * std::exp(-0.04354 * (winBefore - winAfter)) - 3.1669;
  return std::max(0.0, std::min(100.0, raw));
}

GameAccuracy GameAccuracies(const PgnGame &game, const GameAnalysis &analysis) {
  GameAccuracy result = {{}, {0, 0}, {false, false}};
  const size_t n = game.moves.size();
  // Here played stays false for both sides, and the report prints a dash for their accuracy.
  if (n == 0 || analysis.positions.size() != n + 1) return result;
  std::vector<double> win(n + 1);  // White's win percentage in each position
  for (size_t j = 0; j <= n; j++) {
    const PositionAnalysis &a = analysis.positions[j];
    win[j] = WinPercent(WhiteView(a.score, a.side));
  }
  const size_t size = std::max<size_t>(2, std::min<size_t>(8, n / 10));
  const size_t window = std::min(size, n + 1);
  std::vector<double> weight(n);
  for (size_t i = 0; i < n; i++) {
    // The first size - 2 moves share the first window; then one window per
    // move, sliding.
    const size_t first = i + 2 < size ? 0 : std::min(i + 2 - size, n + 1 - window);
    // The lower bound keeps quiet stretches in the average and the sum of weights above zero.
    weight[i] = std::max(0.5, std::min(12.0, Deviation(win, first, window)));
  }
  double weighted[2] = {0, 0}, weights[2] = {0, 0}, inverse[2] = {0, 0};
  uint32_t count[2] = {0, 0};
  bool zero[2] = {false, false};
  result.moves.resize(n);
  for (size_t i = 0; i < n; i++) {
    const int side = analysis.positions[i].side;
    const double before = side == White ? win[i] : 100 - win[i];
    const double after = side == White ? win[i + 1] : 100 - win[i + 1];
    const double accuracy = MoveAccuracy(before, after);
    result.moves[i] = accuracy;
    weighted[side] += accuracy * weight[i];
    weights[side] += weight[i];
    count[side]++;
    // The reciprocal of zero does not exist; one such move makes the side's harmonic mean 0.
    if (accuracy <= 0) {
      zero[side] = true;
    } else {
      inverse[side] += 1 / accuracy;
    }
  }
  for (int side = 0; side < 2; side++) {
    if (count[side] == 0) continue;
    const double mean = weighted[side] / weights[side];
    // The harmonic mean is pulled down by poor moves: accuracies of 100 and 50 give 66.7, and with
    // equal weights the plain mean is 75, so the player gets 70.8.
    const double harmonic = zero[side] ? 0 : count[side] / inverse[side];
    result.player[side] = (mean + harmonic) / 2;
    result.played[side] = true;
  }
  return result;
}

MoveVerdict JudgeMove(const PgnGame &game, const GameAnalysis &analysis, uint32_t i,
                      const AnnotateOptions &options) {
  const PositionAnalysis &before = analysis.positions[i];
  const PositionAnalysis &after = analysis.positions[i + 1];
  MoveVerdict v;
  v.playedWhite = WhiteView(after.score, after.side);
  v.playedDepth = after.depth;
  v.judged = before.kind == PositionSearched && after.kind != PositionFailed;
  v.engineMove = before.kind == PositionSearched && before.best == game.moves[i];
  v.bestWhite = WhiteView(OnePlyLater(before.score), before.side);
  v.bestDepth = before.depth;
  v.loss = 0;
  v.winBest = WinPercent(before.score);
  v.winPlayed = WinPercent(-after.score);
  v.winDrop = 0;
  v.nag = "";
  // The engine's own choice gets no mark, even if the next search scores it lower. The scores
  // above are already filled in, as the plot needs them for unjudged moves too.
  if (!v.judged || v.engineMove) return v;
  // The later score belongs to the opponent, hence the minus. If no clipping applies, 50 before
  // and 130 after give 50 - (-130) = 180.
  const int32_t loss = ClippedScore(before.score) - ClippedScore(-after.score);
  v.loss = loss > 0 ? loss : 0;
  v.winDrop = std::max(0.0, v.winBest - v.winPlayed);
  if (options.marks == MarksByCentipawns) {
    if (v.loss > options.marginCp) {
      v.nag = v.loss >= BlunderLoss ? "??" : v.loss >= MistakeLoss ? "?" : "?!";
    }
  } else if (v.winDrop >= InaccuracyDrop) {
    v.nag = v.winDrop >= BlunderDrop ? "??" : v.winDrop >= MistakeDrop ? "?" : "?!";
  }
  return v;
}
