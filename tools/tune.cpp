// Texel tuning of the modern evaluation's weights on positions from games.
//
//   tune [--passes N] [--pst] [--limit N] <games.pgn>...
//
// Every position after a move of each game (the first eight plies of a game
// left out, and positions in check or just after a capture, which the
// evaluation alone does not judge) is labelled with the game's result. The
// tuner first fits the scale K of the logistic 1 / (1 + 10^(-K x score /
// 400)) to the current weights, then walks every weight (material,
// mobility, pawns, pieces, king safety; the piece-square tables only with
// --pst) up and down by one step, keeps a change that lowers the mean
// squared error between result and prediction, and repeats for N passes
// (default 4) or until no weight moves. It prints the positions used, the
// error after each pass, and every weight that moved, by its field name.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "board/tables.h"
#include "book/book.h"
#include "eval/modern_eval.h"

namespace {

struct Sample {
  Board board;
  float result;  // 1 White won, 0.5 drawn, 0 Black won
};

constexpr int SkipPlies = 8;

// The fields of the weight table by name, for the report.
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

// White's view of the modern evaluation.
inline int32_t WhiteScore(const Board &board) {
  const int32_t s = ModernEvaluate(board);
  return board.side == White ? s : -s;
}

double MeanError(const std::vector<Sample> &samples, double k) {
  double sum = 0;
  for (const Sample &s : samples) {
    const double p = 1.0 / (1.0 + std::pow(10.0, -k * WhiteScore(s.board) / 400.0));
    const double d = s.result - p;
    sum += d * d;
  }
  return sum / (double)samples.size();
}

double FitScale(const std::vector<Sample> &samples) {
  double best = 1.0, bestError = MeanError(samples, best);
  for (double step = 0.5; step > 0.001; step /= 2) {
    for (int dir = -1; dir <= 1; dir += 2) {
      const double k = best + dir * step;
      if (k <= 0) continue;
      const double e = MeanError(samples, k);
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

bool LoadGames(const char *path, std::vector<Sample> &samples, size_t limit) {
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
  while (samples.size() < limit && ReadPgnPosition(reader, record)) {
    const Board &b = reader.board;
    const bool capture = b.material[White] != previous.material[White] ||
                         b.material[Black] != previous.material[Black];
    previous = b;
    if (reader.ply <= SkipPlies || capture || InCheck(b)) continue;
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
    samples.push_back({b, result});
  }
  fclose(file);
  if (quiet) fclose(quiet);
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  int passes = 4;
  bool pst = false;
  size_t limit = (size_t)-1;
  std::vector<const char *> files;
  for (int i = 1; i < argc; i++) {
    if (!strcmp(argv[i], "--passes") && i + 1 < argc) {
      passes = atoi(argv[++i]);
    } else if (!strcmp(argv[i], "--limit") && i + 1 < argc) {
      limit = (size_t)atol(argv[++i]);
    } else if (!strcmp(argv[i], "--pst")) {
      pst = true;
    } else {
      files.push_back(argv[i]);
    }
  }
  if (files.empty()) {
    fprintf(stderr, "usage: tune [--passes N] [--pst] [--limit N] <games.pgn>...\n");
    return 2;
  }
  InitRandom();
  InitKeys();
  InitAttackTables();
  InitDistance();
  std::vector<Sample> samples;
  for (const char *f : files)
    if (!LoadGames(f, samples, limit)) return 2;
  if (samples.empty()) {
    fprintf(stderr, "tune: no positions\n");
    return 1;
  }
  const double k = FitScale(samples);
  const double start = MeanError(samples, k);
  printf("positions %zu, K %.3f, error %.6f\n", samples.size(), k, start);
  fflush(stdout);

  EvalPair *w = ModernWeightPairs();
  std::vector<EvalPair> before(w, w + ModernWeightCount);
  // The piece-square pairs lie in one block of the table.
  const size_t pstFirst = (size_t)(reinterpret_cast<EvalPair *>(&ModernWeights.pieceSquare) - w);
  const size_t pstLast = pstFirst + 6 * 64;
  double error = start;
  for (int pass = 0; pass < passes; pass++) {
    int moved = 0;
    for (size_t i = 0; i < (size_t)ModernWeightCount; i++) {
      if (!pst && i >= pstFirst && i < pstLast) continue;
      for (int half = 0; half < 2; half++) {
        int32_t &value = half ? w[i].eg : w[i].mg;
        const int32_t kept = value;
        bool improved = false;
        for (int dir = 1; dir >= -1 && !improved; dir -= 2) {
          value = kept + dir;
          const double e = MeanError(samples, k);
          if (e < error) {
            error = e;
            improved = true;
            moved++;
          } else {
            value = kept;
          }
        }
      }
    }
    printf("pass %d: %d weights moved, error %.6f\n", pass + 1, moved, error);
    fflush(stdout);
    if (moved == 0) break;
  }
  // Every weight that moved, by its name in the table.
  for (size_t i = 0; i < (size_t)ModernWeightCount; i++) {
    if (w[i].mg == before[i].mg && w[i].eg == before[i].eg) continue;
    const Field *field = nullptr;
    for (const Field &f : Fields(ModernWeights))
      if (w + i >= f.first && w + i < f.first + f.count) field = &f;
    printf("%s[%zu] = {%d, %d}  (was {%d, %d})\n", field ? field->name : "?",
           field ? (size_t)(w + i - field->first) : i, w[i].mg, w[i].eg, before[i].mg,
           before[i].eg);
  }
  return 0;
}
