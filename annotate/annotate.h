// "annotate": looks over PGN games with the search and writes them back with
// the engine's judgement: a score after every move, a mark (?!, ?, ??) and the
// engine's line at every move that loses more than a margin, an HTML report
// with an evaluation plot per game, and one JSON line per move for scripts.
//
// Scores. Every position of a game is searched once. The score of a played
// move is the score of the position it leads to (so that position's search
// doubles as the search before the next move); the best move's score is the
// score of the position before it. Both are clipped at +-5 pawns (mates at
// the edge) before the loss is taken, so that a move in a position that is
// won or lost either way is not called a mistake. A move that is the
// engine's own choice loses nothing.
//
// Marks, for a loss above the margin (50 centipawns unless --margin says
// otherwise): "?!" below one pawn, "?" from one pawn, "??" from three pawns.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "annotate/search.h"
#include "game/pgn.h"

// Loss thresholds of the marks, in centipawns.
constexpr int32_t MistakeLoss = 100;
constexpr int32_t BlunderLoss = 300;
// Scores are clipped at this many centipawns for the loss and the plot.
constexpr int32_t ScoreClip = 500;

struct AnnotateOptions {
  std::string input;
  std::string output;  // default: <input without .pgn>.annotated.pgn
  std::string html;    // "" = no report
  std::string jsonl;   // "" = no JSON lines
  AnnotationLimits limits = {0, 1000};
  int32_t marginCp = 50;
  uint32_t jobs = 1;
  uint32_t hashMb = 0;  // 0 = the engine's table size
  bool help = false;
};

// Reads the words after "annotate" (the file and the options, in any order).
// False with the reason in error for a bad or missing word.
bool ParseAnnotateOptions(const std::vector<std::string> &words, AnnotateOptions &options,
                          std::string &error);

// The usage text (several lines, each ending with a line end).
extern const char AnnotateUsage[];

// What is known about one position of a game.
enum : uint8_t {
  PositionSearched = 0,  // searched: best move, score, depth, line
  PositionMated = 1,     // the side to move is checkmated
  PositionDrawn = 2,     // stalemate, or a draw by rule (repetition, fifty moves, material)
  PositionFailed = 3,    // the search left no move (scored 0)
};

struct PositionAnalysis {
  uint8_t kind;
  uint8_t side;   // side to move
  Move best;      // 0 unless searched
  int32_t score;  // side to move's view (annotator convention)
  int32_t depth;
  std::string pv;  // SAN line from the position
};

struct GameAnalysis {
  uint32_t game;                            // index into the games read
  std::vector<PositionAnalysis> positions;  // one per position: moves + 1
};

// Called after each position searched: game index and positions done so far.
typedef void (*AnnotateProgress)(void *context, uint32_t game, uint32_t position);

// Analyses every position of a game with fresh search memory. The positions
// are kept in the game record for the repetition test.
GameAnalysis AnalyseGame(const PgnGame &game, uint32_t index, const AnnotationLimits &limits,
                         AnnotateProgress progress, void *context);

// The judgement of move i of a game.
struct MoveVerdict {
  int32_t playedWhite;  // score after the move, White's view
  int32_t playedDepth;
  bool judged;        // the position before the move was searched
  bool engineMove;    // the move is the engine's best move
  int32_t bestWhite;  // score of the best move (after it), White's view
  int32_t bestDepth;
  int32_t loss;     // centipawns lost against the best move (clipped scores)
  const char *nag;  // "", "?!", "?" or "??"
};
MoveVerdict JudgeMove(const PgnGame &game, const GameAnalysis &analysis, uint32_t i,
                      int32_t marginCp);

// A score from White's view as text: "+0.35", "-1.20", "0.00", mates as "#3"
// (White mates in three moves) or "#-2"; "#0" and "#-0" after a mate.
std::string FormatScore(int32_t whiteScore);
// A score clipped to +-ScoreClip centipawns (mates at the edge).
int32_t ClippedScore(int32_t score);

// One game as annotated PGN text (ends with an empty line).
std::string AnnotatedGameText(const PgnGame &game, const GameAnalysis &analysis,
                              const AnnotateOptions &options);
// The JSON lines of one game.
std::string GameJsonLines(const PgnGame &game, const GameAnalysis &analysis,
                          const AnnotateOptions &options);

// The HTML report in three parts: head (style, index of the games), one
// section per game, foot.
std::string ReportHead(const std::vector<PgnGame> &games, const AnnotateOptions &options);
std::string ReportGame(const PgnGame &game, const GameAnalysis &analysis,
                       const AnnotateOptions &options);
std::string ReportFoot();

// A whole run: reads the file, annotates, writes the outputs. Returns the exit
// status (0 done, 1 failure, 2 bad options). console: run from the command
// loop (the game and the engine's state are put back afterwards, the table is
// kept, and a summary is printed on standard output).
int RunAnnotate(const AnnotateOptions &options, bool console);

// "kelvo annotate ...": argv[1] is "annotate". Returns the exit status.
int AnnotateCommandLine(int argc, char **argv);
