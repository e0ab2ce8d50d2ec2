// "annotate": looks over PGN games with the search and writes them back with
// the engine's judgement: a score after every move (also as the [%eval]
// command that lichess and python-chess read), a mark (?!, ?, ??) and the
// engine's line at every mistake, an HTML report with a win-percentage plot,
// each player's accuracy and a board diagram per mistake, and one JSON line
// per move for scripts.
//
// Scores. Every position of a game is searched once. The score of a played
// move is the score of the position it leads to (so that position's search
// doubles as the search before the next move); the best move's score is the
// score of the position before it. A move that is the engine's own choice
// loses nothing.
//
// Win percentage. A score becomes the mover's chance in percent by lichess's
// logistic model, 50 + 50 * (2 / (1 + exp(-0.00368208 * cp)) - 1), with the
// centipawns held to +-1000 and a mate counted as 1000 for the mating side.
//
// Marks (the default rule): the drop in the mover's win percentage from the
// best move to the move played, "?!" from 10 points, "?" from 20, "??" from
// 30. The centipawn rule instead clips both scores at +-5 pawns (mates at
// the edge) and marks a loss above the margin (50 centipawns unless --margin
// says otherwise): "?!" below one pawn, "?" from one pawn, "??" from three.
//
// Accuracy, per move and per player, follows lichess's published formula;
// see MoveAccuracy and GameAccuracy.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "annotate/search.h"
#include "game/pgn.h"

// Loss thresholds of the centipawn rule's marks.
constexpr int32_t MistakeLoss = 100;
constexpr int32_t BlunderLoss = 300;
// Scores are clipped at this many centipawns for the centipawn rule's loss.
constexpr int32_t ScoreClip = 500;
// Drops of the mover's win percentage that make "?!", "?" and "??".
constexpr double InaccuracyDrop = 10, MistakeDrop = 20, BlunderDrop = 30;

// How moves are marked.
enum : uint8_t { MarksByWinChance = 0, MarksByCentipawns = 1 };

struct AnnotateOptions {
  std::string input;
  std::string output;  // default: <input without .pgn>.annotated.pgn
  std::string html;    // "" = no report
  std::string jsonl;   // "" = no JSON lines
  AnnotationLimits limits = {0, 1000};
  uint8_t marks = MarksByWinChance;
  int32_t marginCp = 50;  // the centipawn rule's margin
  uint32_t jobs = 1;
  // --shard K/N: the games K, K + N, K + 2N, ... of the file (numbered from 1).
  uint32_t shardIndex = 1, shardCount = 1;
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
  int32_t loss;      // centipawns lost against the best move (clipped scores)
  double winBest;    // mover's win percentage with the best move
  double winPlayed;  // mover's win percentage after the move played
  double winDrop;    // winBest - winPlayed, 0 for the engine's move or when not judged
  const char *nag;   // "", "?!", "?" or "??"
};
MoveVerdict JudgeMove(const PgnGame &game, const GameAnalysis &analysis, uint32_t i,
                      const AnnotateOptions &options);

// The win percentage (0 to 100) of the side whose score this is.
double WinPercent(int32_t score);

// Accuracy of a move from the mover's win percentage before and after it:
// 100 when it does not drop, else 103.1668 * exp(-0.04354 * drop) - 3.1669,
// held to 0..100.
double MoveAccuracy(double winBefore, double winAfter);

// The accuracy of each move of a game and of each player.
//
// The positions' scores (White's view) give the win percentages w0 .. wn of
// the game's n moves. Each move's accuracy is MoveAccuracy of its mover's
// view of w(i) and w(i + 1). Its weight is the standard deviation (of the
// population) of a window of the win percentages, held to 0.5 .. 12: the
// window size is n / 10 held to 2 .. 8; the first size - 2 moves take the
// first window, the others the windows sliding from w0 on. A player's
// accuracy is the mean of the weighted mean and the harmonic mean of the
// player's move accuracies.
struct GameAccuracy {
  std::vector<double> moves;  // one per move
  double player[2];           // White, Black
  bool played[2];             // the player made a move
};
GameAccuracy GameAccuracies(const PgnGame &game, const GameAnalysis &analysis);

// A score from White's view as text: "+0.35", "-1.20", "0.00", mates as "#3"
// (White mates in three moves) or "#-2"; "#0" and "#-0" after a mate.
std::string FormatScore(int32_t whiteScore);
// The same score as lichess's evaluation command: "[%eval 0.35,12]",
// "[%eval -1.20,9]", "[%eval #3,15]", "[%eval #-2,7]"; "" after a mate (the
// move's "#" says it).
std::string EvalCommand(int32_t whiteScore, int32_t depth);

// A board diagram (inline SVG) of board with White at the bottom and an arrow
// for each move given (0 for none): played in red, better in green.
std::string BoardDiagram(const Board &board, Move played, Move better);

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
