// Texel tuning of the modern evaluation's weights on positions from games.
//
//   tune [--epochs N] [--rate R] [--l2 L] [--no-pst] [--hold-out N]
//        [--limit N] [--threads N] [--write FILE] <games.pgn>...
//
// Every position after a move of each game (the first eight plies of a game
// left out, and positions in check, just after a capture or with a capture
// that wins material by the static exchange, which the evaluation alone does
// not judge) is labelled with the game's result.
//
// The evaluation is linear in its weights: the middle-game and end-game
// totals are sums of weights times counts, blended by the phase and the
// end-game scale. The tuner reads each position's counts once (the change
// of the two totals when a pair of weights grows by one), fits the scale K
// of the logistic 1 / (1 + 10^(-K x score / 400)) to the weights in use, and
// then lowers the mean squared error between result and prediction by
// gradient descent (Adam, full batches) on all weights at once (the
// piece-square tables left as they are with --no-pst), with an L2 pull of
// strength L towards the starting weights. Every Nth game (default 10) is
// held out: the weights kept are those of the epoch with the least error on
// the held-out games, so that a table fitted to the results of too few games
// is not taken. It prints the positions used, the error of the real
// evaluation before and after (with the weights rounded) on both parts, and
// every weight that moved, by field name.
// With --write the whole table goes to FILE as the C++ initializer that
// eval/modern_weights.h holds.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "board/movegen.h"
#include "board/tables.h"
#include "book/book.h"
#include "eval/modern_eval.h"
#include "search/ordering.h"

namespace {

struct Sample {
  Board board;
  float result;   // 1 White won, 0.5 drawn, 0 Black won
  uint32_t game;  // index of its game among all read
};

// The counts of one position: the weights it uses and how often (middle
// game, end game), with the blend that turns the totals into its score.
struct Term {
  uint16_t pair;
  int16_t mg, eg;
};
struct Linear {
  uint32_t first, count;   // its terms in the shared list
  float mgShare, egShare;  // score = mgShare * mg total + egShare * eg total
  float result;
};

constexpr int SkipPlies = 8;

// The fields of the weight table by name, for the report and the file.
struct Field {
  const char *name;
  EvalPair *first;
  int count;
};
std::vector<Field> Fields(ModernWeightTable &t) {
  return {{"material", t.material, 5},
          {"pieceSquare", &t.pieceSquare[0][0], 6 * 64},
          {"mobility", &t.mobility[0][0], 4 * 28},
          {"passed", t.passed, 8},
          {"passedFreePath", &t.passedFreePath, 1},
          {"passedKingDistance", &t.passedKingDistance, 1},
          {"doubled", &t.doubled, 1},
          {"isolated", &t.isolated, 1},
          {"backward", &t.backward, 1},
          {"connected", t.connected, 8},
          {"bishopPair", &t.bishopPair, 1},
          {"rookOpenFile", &t.rookOpenFile, 1},
          {"rookHalfOpenFile", &t.rookHalfOpenFile, 1},
          {"rookSeventh", &t.rookSeventh, 1},
          {"threatByPawn", &t.threatByPawn, 1},
          {"threatByMinor", &t.threatByMinor, 1},
          {"threatByRook", &t.threatByRook, 1},
          {"hanging", &t.hanging, 1},
          {"kingShelter", &t.kingShelter, 1},
          {"kingOpenFile", &t.kingOpenFile, 1},
          {"kingAttackUnit", &t.kingAttackUnit, 1},
          {"tempo", &t.tempo, 1}};
}

// Runs body(first, last) over [0, n) in `threads` slices at once.
template <typename Body>
void InSlices(size_t n, int threads, Body body) {
  std::vector<std::thread> pool;
  const size_t slice = (n + threads - 1) / threads;
  for (int t = 0; t < threads; t++) {
    const size_t first = t * slice, last = std::min(n, first + slice);
    if (first >= last) break;
    pool.emplace_back([=] { body(first, last); });
  }
  for (std::thread &t : pool) t.join();
}

// White's view of the modern evaluation.
inline int32_t WhiteScore(const Board &board) {
  const int32_t s = ModernEvaluate(board);
  return board.side == White ? s : -s;
}

inline double Predict(double k, double score) {
  return 1.0 / (1.0 + std::pow(10.0, -k * score / 400.0));
}

double MeanError(const std::vector<Sample> &samples, double k, int threads) {
  std::vector<double> sums(threads, 0.0);
  const size_t slice = (samples.size() + threads - 1) / threads;
  InSlices(samples.size(), threads, [&](size_t first, size_t last) {
    double sum = 0;
    for (size_t i = first; i < last; i++) {
      const double d = samples[i].result - Predict(k, WhiteScore(samples[i].board));
      sum += d * d;
    }
    sums[first / slice] = sum;
  });
  double sum = 0;
  for (double s : sums) sum += s;
  return sum / (double)samples.size();
}

double FitScale(const std::vector<Sample> &samples, int threads) {
  double best = 1.0, bestError = MeanError(samples, best, threads);
  for (double step = 0.5; step > 0.001; step /= 2) {
    for (int dir = -1; dir <= 1; dir += 2) {
      const double k = best + dir * step;
      if (k <= 0) continue;
      const double e = MeanError(samples, k, threads);
      if (e < bestError) bestError = e, best = k;
    }
  }
  return best;
}

// A copy of the PGN file without its brace comments (match programs write
// one after every move; the PGN reader stops reading a game at a comment).
FILE *WithoutComments(FILE *in) {
  FILE *out = tmpfile();
  if (!out) return nullptr;
  int depth = 0;
  for (int c; (c = fgetc(in)) != EOF;) {
    if (c == '{') {
      depth++;
    } else if (c == '}' && depth > 0) {
      depth--;
    } else if (depth == 0) {
      fputc(c, out);
    }
  }
  rewind(out);
  return out;
}

// Whether the side to move has a capture that wins material by the static
// exchange: the position is not quiet, and its score is not the evaluation's.
bool WinsMaterial(const Board &board) {
  MoveList list;
  GenerateCaptures(board, list);
  for (uint32_t i = 0; i < list.count; i++)
    if (See(board, list.moves[i].move) > 0) return true;
  return false;
}

bool LoadGames(const char *path, std::vector<Sample> &samples, size_t limit, uint32_t &games) {
  FILE *raw = fopen(path, "r");
  FILE *file = raw ? WithoutComments(raw) : nullptr;
  if (raw) fclose(raw);
  if (!file) {
    fprintf(stderr, "tune: cannot read %s\n", path);
    return false;
  }
  FILE *quiet = fopen("/dev/null", "w");
  PgnReader reader;
  ResetPgnReader(reader, file, 1000, quiet);
  BookRecord record;
  Board previous = InitialBoard;
  int lastPly = 0;
  games++;
  while (samples.size() < limit && ReadPgnPosition(reader, record)) {
    const Board &b = reader.board;
    if (reader.ply <= lastPly) games++;
    lastPly = reader.ply;
    const bool capture = b.material[White] != previous.material[White] ||
                         b.material[Black] != previous.material[Black];
    previous = b;
    if (reader.ply <= SkipPlies || capture || InCheck(b) || WinsMaterial(b)) continue;
    float result;
    switch (reader.state) {
      case PgnWhiteWon:
        result = 1.0f;
        break;
      case PgnBlackWon:
        result = 0.0f;
        break;
      case PgnDraw:
        result = 0.5f;
        break;
      default:
        continue;
    }
    samples.push_back({b, result, games});
  }
  fclose(file);
  if (quiet) fclose(quiet);
  return true;
}

// The counts of every sample: each pair of weights raised by one in turn,
// the change of the two totals read off. The end-game scale is taken as it
// stands for the weights in use.
void ReadCounts(const std::vector<Sample> &samples, int threads, std::vector<Linear> &linear,
                std::vector<Term> &terms) {
  std::vector<std::vector<Linear>> lin(threads);
  std::vector<std::vector<Term>> part(threads);
  const size_t slice = (samples.size() + threads - 1) / threads;
  InSlices(samples.size(), threads, [&](size_t first, size_t last) {
    // Each slice works on a weight table of its own.
    const size_t t = first / slice;
    ModernWeightTable table = ModernWeights;
    EvalPair *w = reinterpret_cast<EvalPair *>(&table);
    for (size_t i = first; i < last; i++) {
      const Board &b = samples[i].board;
      int32_t mg0, eg0, scale;
      ModernEvaluatePartsWith(table, b, &mg0, &eg0, &scale);
      const int32_t phase = ModernPhase(b);
      Linear l;
      l.first = (uint32_t)part[t].size();
      l.mgShare = (float)phase / ModernPhaseMax;
      l.egShare = (float)scale / 64.0f * (float)(ModernPhaseMax - phase) / ModernPhaseMax;
      l.result = samples[i].result;
      for (int j = 0; j < ModernWeightCount; j++) {
        w[j].mg++;
        w[j].eg++;
        int32_t mg, eg, s;
        ModernEvaluatePartsWith(table, b, &mg, &eg, &s);
        w[j].mg--;
        w[j].eg--;
        if (mg != mg0 || eg != eg0)
          part[t].push_back({(uint16_t)j, (int16_t)(mg - mg0), (int16_t)(eg - eg0)});
      }
      l.count = (uint32_t)part[t].size() - l.first;
      lin[t].push_back(l);
    }
  });
  for (int t = 0; t < threads; t++) {
    const uint32_t offset = (uint32_t)terms.size();
    for (Linear l : lin[t]) {
      l.first += offset;
      linear.push_back(l);
    }
    terms.insert(terms.end(), part[t].begin(), part[t].end());
  }
}

// Mean squared error of the linear model, and its gradient by weight.
double ModelError(const std::vector<Linear> &linear, const std::vector<Term> &terms,
                  const std::vector<double> &mg, const std::vector<double> &eg, double k,
                  int threads, std::vector<double> *gradMg, std::vector<double> *gradEg) {
  const size_t n = linear.size(), slice = (n + threads - 1) / threads;
  std::vector<double> sums(threads, 0.0);
  std::vector<std::vector<double>> gm(threads, std::vector<double>(mg.size(), 0.0));
  std::vector<std::vector<double>> ge(threads, std::vector<double>(eg.size(), 0.0));
  const double c = k * std::log(10.0) / 400.0;
  InSlices(n, threads, [&](size_t first, size_t last) {
    const size_t t = first / slice;
    double sum = 0;
    for (size_t i = first; i < last; i++) {
      const Linear &l = linear[i];
      double m = 0, e = 0;
      for (uint32_t q = l.first; q < l.first + l.count; q++) {
        m += terms[q].mg * mg[terms[q].pair];
        e += terms[q].eg * eg[terms[q].pair];
      }
      const double score = l.mgShare * m + l.egShare * e;
      const double p = Predict(k, score);
      const double d = l.result - p;
      sum += d * d;
      // d(error)/d(score) for this sample.
      const double g = -2.0 * d * p * (1.0 - p) * c;
      for (uint32_t q = l.first; q < l.first + l.count; q++) {
        gm[t][terms[q].pair] += g * l.mgShare * terms[q].mg;
        ge[t][terms[q].pair] += g * l.egShare * terms[q].eg;
      }
    }
    sums[t] = sum;
  });
  double sum = 0;
  for (double s : sums) sum += s;
  if (gradMg) {
    for (size_t j = 0; j < mg.size(); j++) {
      double a = 0, b = 0;
      for (int t = 0; t < threads; t++) a += gm[t][j], b += ge[t][j];
      (*gradMg)[j] = a / (double)n;
      (*gradEg)[j] = b / (double)n;
    }
  }
  return sum / (double)n;
}

bool WriteTable(const char *path, uint32_t games, size_t positions, double before, double after) {
  FILE *out = fopen(path, "w");
  if (!out) {
    fprintf(stderr, "tune: cannot write %s\n", path);
    return false;
  }
  fprintf(out,
          "// The modern evaluation's weights, {middle game, end game} in the order of\n"
          "// ModernWeightTable, as tools/tune.cpp wrote them (%u games, %zu positions,\n"
          "// error on the held-out games %.6f -> %.6f). Included by eval/modern_eval.cpp\n"
          "// only.\n",
          games, positions, before, after);
  EvalPair *w = ModernWeightPairs();
  for (const Field &f : Fields(ModernWeights)) {
    fprintf(out, "// %s\n", f.name);
    const size_t first = (size_t)(f.first - w);
    for (int i = 0; i < f.count; i++) {
      fprintf(out, "{%d, %d},", w[first + i].mg, w[first + i].eg);
      fputc((i % 8 == 7 || i == f.count - 1) ? '\n' : ' ', out);
    }
  }
  return fclose(out) == 0;
}

}  // namespace

int main(int argc, char **argv) {
  int epochs = 2000, holdOut = 10;
  double rate = 1.0, l2 = 0.0;
  bool pst = true;
  int threads = (int)std::max(1u, std::min(16u, std::thread::hardware_concurrency()));
  size_t limit = (size_t)-1;
  const char *write = nullptr;
  std::vector<const char *> files;
  for (int i = 1; i < argc; i++) {
    if (!strcmp(argv[i], "--epochs") && i + 1 < argc) {
      epochs = atoi(argv[++i]);
    } else if (!strcmp(argv[i], "--rate") && i + 1 < argc) {
      rate = atof(argv[++i]);
    } else if (!strcmp(argv[i], "--l2") && i + 1 < argc) {
      l2 = atof(argv[++i]);
    } else if (!strcmp(argv[i], "--hold-out") && i + 1 < argc) {
      holdOut = atoi(argv[++i]);
    } else if (!strcmp(argv[i], "--no-pst")) {
      pst = false;
    } else if (!strcmp(argv[i], "--limit") && i + 1 < argc) {
      limit = (size_t)atol(argv[++i]);
    } else if (!strcmp(argv[i], "--threads") && i + 1 < argc) {
      threads = std::max(1, atoi(argv[++i]));
    } else if (!strcmp(argv[i], "--write") && i + 1 < argc) {
      write = argv[++i];
    } else if (argv[i][0] == '-') {
      files.clear();
      break;
    } else {
      files.push_back(argv[i]);
    }
  }
  if (files.empty() || epochs < 0 || rate <= 0 || l2 < 0 || holdOut < 2) {
    fprintf(stderr,
            "usage: tune [--epochs N] [--rate R] [--l2 L] [--no-pst] [--hold-out N] [--limit N] "
            "[--threads N] [--write FILE] <games.pgn>...\n");
    return 2;
  }
  InitRandom();
  InitKeys();
  InitAttackTables();
  InitDistance();
  std::vector<Sample> all;
  uint32_t games = 0;
  for (const char *f : files)
    if (!LoadGames(f, all, limit, games)) return 2;
  std::vector<Sample> samples, held;
  for (const Sample &x : all) (x.game % holdOut == 0 ? held : samples).push_back(x);
  if (samples.empty() || held.empty()) {
    fprintf(stderr, "tune: too few positions (%zu in %u games)\n", all.size(), games);
    return 1;
  }
  const double k = FitScale(samples, threads);
  const double start = MeanError(samples, k, threads), heldStart = MeanError(held, k, threads);
  printf("games %u, positions %zu (%zu held out), K %.3f, error %.6f (held out %.6f)\n", games,
         all.size(), held.size(), k, start, heldStart);
  fflush(stdout);

  std::vector<Linear> linear, heldLinear;
  std::vector<Term> terms, heldTerms;
  ReadCounts(samples, threads, linear, terms);
  ReadCounts(held, threads, heldLinear, heldTerms);
  EvalPair *w = ModernWeightPairs();
  const std::vector<EvalPair> before(w, w + ModernWeightCount);
  std::vector<double> mg(ModernWeightCount), eg(ModernWeightCount);
  for (int j = 0; j < ModernWeightCount; j++) mg[j] = w[j].mg, eg[j] = w[j].eg;
  const std::vector<double> mg0 = mg, eg0 = eg;
  // The model against the evaluation itself: they part by the rounding of
  // the blend alone.
  double farthest = 0;
  for (size_t i = 0; i < linear.size(); i++) {
    double m = 0, e = 0;
    for (uint32_t q = linear[i].first; q < linear[i].first + linear[i].count; q++) {
      m += terms[q].mg * mg[terms[q].pair];
      e += terms[q].eg * eg[terms[q].pair];
    }
    const double model = linear[i].mgShare * m + linear[i].egShare * e;
    farthest = std::max(farthest, std::fabs(model - WhiteScore(samples[i].board)));
  }
  printf(
      "counts read: %.1f weights a position; model error %.6f; model and evaluation %.1f "
      "apart at most\n",
      (double)terms.size() / (double)linear.size(),
      ModelError(linear, terms, mg, eg, k, threads, nullptr, nullptr), farthest);
  fflush(stdout);
  // The piece-square pairs lie in one block of the table.
  const int pstFirst = (int)(reinterpret_cast<EvalPair *>(&ModernWeights.pieceSquare) - w);
  const int pstLast = pstFirst + 6 * 64;

  // Adam on every weight, the two phases apart.
  const double beta1 = 0.9, beta2 = 0.999, epsilon = 1e-8;
  std::vector<double> gm(ModernWeightCount), ge(ModernWeightCount);
  std::vector<double> m1(2 * ModernWeightCount, 0.0), m2(2 * ModernWeightCount, 0.0);
  std::vector<double> bestMg = mg, bestEg = eg;
  double bestHeld = ModelError(heldLinear, heldTerms, mg, eg, k, threads, nullptr, nullptr);
  int bestEpoch = 0;
  for (int epoch = 1; epoch <= epochs; epoch++) {
    const double e = ModelError(linear, terms, mg, eg, k, threads, &gm, &ge);
    const double c1 = 1.0 - std::pow(beta1, epoch), c2 = 1.0 - std::pow(beta2, epoch);
    for (int j = 0; j < 2 * ModernWeightCount; j++) {
      const int pair = j % ModernWeightCount;
      if (!pst && pair >= pstFirst && pair < pstLast) continue;
      const bool isMg = j < ModernWeightCount;
      double &value = isMg ? mg[pair] : eg[pair];
      const double g =
          (isMg ? gm[pair] : ge[pair]) + 2.0 * l2 * (value - (isMg ? mg0[pair] : eg0[pair]));
      m1[j] = beta1 * m1[j] + (1 - beta1) * g;
      m2[j] = beta2 * m2[j] + (1 - beta2) * g * g;
      value -= rate * (m1[j] / c1) / (std::sqrt(m2[j] / c2) + epsilon);
    }
    if (epoch % 10 == 0 || epoch == epochs) {
      const double h = ModelError(heldLinear, heldTerms, mg, eg, k, threads, nullptr, nullptr);
      if (h < bestHeld) bestHeld = h, bestMg = mg, bestEg = eg, bestEpoch = epoch;
      if (epoch % 250 == 0 || epoch == epochs) {
        printf("epoch %d: model error %.6f, held out %.6f\n", epoch, e, h);
        fflush(stdout);
      }
    }
  }
  printf("kept: epoch %d (held-out model error %.6f)\n", bestEpoch, bestHeld);
  for (int j = 0; j < ModernWeightCount; j++) {
    w[j].mg = (int32_t)std::lround(bestMg[j]);
    w[j].eg = (int32_t)std::lround(bestEg[j]);
  }
  const double end = MeanError(samples, k, threads), heldEnd = MeanError(held, k, threads);
  printf("error %.6f -> %.6f, held out %.6f -> %.6f\n", start, end, heldStart, heldEnd);
  const std::vector<Field> fields = Fields(ModernWeights);
  for (int j = 0; j < ModernWeightCount; j++) {
    if (w[j].mg == before[j].mg && w[j].eg == before[j].eg) continue;
    const Field *field = nullptr;
    for (const Field &f : fields)
      if (w + j >= f.first && w + j < f.first + f.count) field = &f;
    printf("%s[%zu] = {%d, %d}  (was {%d, %d})\n", field ? field->name : "?",
           field ? (size_t)(w + j - field->first) : (size_t)j, w[j].mg, w[j].eg, before[j].mg,
           before[j].eg);
  }
  if (write && !WriteTable(write, games, all.size(), heldStart, heldEnd)) return 1;
  return 0;
}
