// Timing of the static evaluation: nanoseconds per Evaluate call over a fixed
// set of positions (the perft positions' trees to depth 2 and every position
// of the test game file), with the full window and with a narrow window,
// for the piece-by-piece attack count and for the square scan.
//
//   eval_bench [data folder] [rounds]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "board/fen.h"
#include "board/makemove.h"
#include "board/movegen.h"
#include "board/notation.h"
#include "board/tables.h"
#include "eval/eval.h"

namespace {

void AddTree(const Board &board, int depth, std::vector<Board> &out) {
  out.push_back(board);
  if (depth == 0) return;
  MoveList list;
  GenerateLegal(board, list);
  for (uint32_t i = 0; i < list.count; ++i) {
    Board child = board;
    MakeMove(child, list.moves[i].move);
    AddTree(child, depth - 1, out);
  }
}

void AddGames(const std::string &path, const Board &start, std::vector<Board> &out) {
  std::ifstream in(path);
  std::string line;
  Board board = start;
  bool broken = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] == '[') {
      board = start;
      broken = false;
      continue;
    }
    std::istringstream words(line);
    std::string word;
    while (!broken && words >> word) {
      const size_t dot = word.find_last_of('.');
      if (dot != std::string::npos) word = word.substr(dot + 1);
      if (word.empty() || word == "1-0" || word == "0-1" || word == "1/2-1/2" || word == "*") {
        continue;
      }
      const Move move = ParseMove(board, word.c_str());
      if (move == 0) {
        broken = true;
        break;
      }
      MakeMove(board, move);
      out.push_back(board);
    }
  }
}

typedef int32_t (*EvaluateFunction)(const Board &, int32_t, int32_t);

// Mean nanoseconds per call; the checksum keeps the calls from being dropped.
double Time(EvaluateFunction evaluate, const std::vector<Board> &positions,
            const std::vector<int32_t> &centres, bool narrow, int rounds, int64_t *checksum) {
  const auto start = std::chrono::steady_clock::now();
  int64_t sum = 0;
  for (int r = 0; r < rounds; ++r) {
    for (size_t i = 0; i < positions.size(); ++i) {
      // Narrow: a null window 30 units above the position's score, as
      // quiescence search meets it when a capture has already raised alpha.
      const int32_t lower = narrow ? centres[i] + 30 : -32000;
      const int32_t upper = narrow ? lower + 1 : 32000;
      sum += evaluate(positions[i], lower, upper);
    }
  }
  const auto stop = std::chrono::steady_clock::now();
  *checksum += sum;
  const double ns = std::chrono::duration<double, std::nano>(stop - start).count();
  return ns / (static_cast<double>(positions.size()) * rounds);
}

}  // namespace

int main(int argc, char **argv) {
  const std::string data = argc > 1 ? argv[1] : KELVO_BENCH_DATA;
  const int rounds = argc > 2 ? atoi(argv[2]) : 20;
  InitRandom();
  InitKeys();
  InitAttackTables();
  InitDistance();

  std::vector<Board> positions;
  std::ifstream epd(data + "/perft-standard.epd");
  std::string line;
  while (std::getline(epd, line)) {
    Board board;
    uint32_t ply = 0;
    const std::string fen = line.substr(0, line.find(';'));
    if (ParseFenBoard(fen.c_str(), board, ply)) AddTree(board, 2, positions);
  }
  Board start;
  uint32_t ply = 0;
  ParseFenBoard("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", start, ply);
  AddGames(data + "/games-small.pgn", start, positions);
  if (positions.empty()) {
    fprintf(stderr, "eval_bench: no positions under %s\n", data.c_str());
    return 1;
  }

  std::vector<int32_t> centres;
  int mismatches = 0;
  for (const Board &board : positions) {
    centres.push_back(Evaluate(board, -32000, 32000));
    if (centres.back() != EvaluateByScan(board, -32000, 32000)) ++mismatches;
  }

  int64_t checksum = 0;
  // One warm-up pass, then the measurements.
  Time(Evaluate, positions, centres, false, 1, &checksum);
  const double scanFull = Time(EvaluateByScan, positions, centres, false, rounds, &checksum);
  const double scanNarrow = Time(EvaluateByScan, positions, centres, true, rounds, &checksum);
  const double fastFull = Time(Evaluate, positions, centres, false, rounds, &checksum);
  const double fastNarrow = Time(Evaluate, positions, centres, true, rounds, &checksum);

  printf("positions: %zu, rounds: %d, score mismatches between methods: %d\n", positions.size(),
         rounds, mismatches);
  printf("square scan      full window: %7.1f ns/call   narrow window: %7.1f ns/call\n", scanFull,
         scanNarrow);
  printf("piece by piece   full window: %7.1f ns/call   narrow window: %7.1f ns/call\n", fastFull,
         fastNarrow);
  printf("(checksum %lld)\n", static_cast<long long>(checksum));
  return mismatches == 0 ? 0 : 1;
}
