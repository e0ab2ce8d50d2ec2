// UCI protocol: the session record, the command loop with its table, and the
// handlers of the commands, spread over the files of this folder:
//   uci.cpp           the loop, the table, uci, isready, ucinewgame, quit
//   position.cpp      position
//   go.cpp            go, stop, ponderhit, the time allotment of a go
//   options.cpp       the options: their list for "uci", setoption
//   search_hooks.cpp  the search hooks: info lines and the bestmove
//
// In UCI the interface owns the game: it sends the whole position before
// every search, and the engine only answers each "go" with one bestmove. It
// never moves or ponders on its own.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/command_line.h"
#include "board/board.h"
#include "search/timeman.h"

// The UCI session (one process-wide instance, UciSession), guarded by
// GameLock where a field is not atomic.
struct UciSessionRecord {
  // A "go" is out: its bestmove has not been printed yet.
  std::atomic<bool> searching{false};
  // The bestmove of the go in progress waits for "stop" or "ponderhit" ("go
  // infinite", "go ponder").
  bool holdBestMove = false;
  // A "go ponder" that has had neither its "ponderhit" nor a "stop".
  bool pondering = false;
  // The go's answer came while it was held: heldMove, 0 when the position
  // has no legal move.
  bool moveHeld = false;
  Move heldMove = 0;
  // The position the go is about.
  Board root = EmptyBoard;
  // The go's clock, the side to move's, as the allotment reads it, and
  // whether it has one (a time for that side or a move time). Written by
  // "go" before its search starts.
  TimeInputs clock = {};
  bool timed = false;
  // The go ponder named limits and kept none that ends its search: its
  // "ponderhit" answers at once.
  bool answerAtHit = false;
  // The go ponder's hit has come: its allotments count as a ponder hit's.
  std::atomic<bool> ponderHit{false};
  bool debug = false;  // "debug on"
  // Go commands in a row the book had nothing for.
  uint32_t bookMisses = 0;
  // Key of the last position command's start and its number of moves: a
  // position that does not continue it is a new game for the book.
  uint64_t startKey = 0;
  uint32_t moveCount = 0;
};
extern UciSessionRecord UciSession;

// Runs the session: handles firstLine ("uci"), gives each line of the
// start-up output as an "info string", then reads standard input until
// "quit" or its end.
void UciLoop(const char *firstLine, const std::string &startupOutput);

// Handles one line as the loop does (logged, then the command its first
// known word names); false when the line was "quit".
bool ExecuteUciLine(const char *line);

// --- Shared by the files of this folder ----------------------------------------

// The words of a text, split at blanks, tabs and line ends.
std::vector<std::string> SplitWords(const char *text);

// "info string " and the formatted text, as one line.
void UciInfo(const char *format, ...) __attribute__((format(printf, 1, 2)));

// The legal move of board whose coordinate text is text (e2e4, e7e8q, e1g1;
// the promotion letter in either case); 0 when there is none.
Move FindUciMove(const Board &board, const std::string &text);

// A score for the side to move as UCI shows it: "cp 25", "mate 3" (mates in
// three moves), "mate -2" (is mated in two), into UciScoreSize bytes.
constexpr size_t UciScoreSize = 24;
void FormatUciScore(int32_t score, char *buffer);

// The chances per mille (win, draw, loss) the engine gives a score for the
// side to move (UCI_ShowWDL): a logistic model fitted on the engine's own
// games (tools/wdl-fit.py); mate scores are certain.
struct Wdl {
  int32_t win, draw, loss;
};
Wdl ScoreToWdl(int32_t score);

// A "go" command as read.
struct GoRequest {
  uint32_t time[2] = {0, 0};  // wtime, btime, ms (a negative time counts as 0)
  bool hasTime[2] = {false, false};
  uint32_t increment[2] = {0, 0};  // winc, binc, ms
  uint32_t movesToGo = 0;          // 0: the rest of the game
  uint32_t moveTime = 0;           // ms, 0: none
  int32_t depth = 0;               // 0: none
  uint64_t nodes = 0;              // 0: none
  int32_t mate = 0;                // mate in this many moves or fewer ends the search; 0: none
  int32_t perft = 0;               // "go perft N": the move-path counts, no search; 0: none
  bool infinite = false;
  bool ponder = false;
  std::vector<std::string> searchMoves;  // as given: the root moves the search may choose
  std::string ignored;                   // words it does not know, blank-separated
  std::string refused;                   // the values it refused, as "depth x"
  // It named a limit (a number word, refused or not, or a word it does not
  // know): a go that keeps none that ends its search then answers at once.
  bool askedLimit = false;
};

// Whether the search of go for the side to move ends by itself: a depth, a
// node count, a move time or that side's clock (a refused value counts as
// not given).
bool GoHasLimit(const GoRequest &go, int side);
GoRequest ParseGo(const char *arguments);

// The clock a go gives the side to move, as the allotment reads it, counted
// from clockStart; false when the go has no clock for that side (then the
// search has no time limit).
bool GoClock(const GoRequest &go, int side, bool ponderEnabled, uint64_t clockStart,
             TimeInputs *clock);

// Command handlers: the text after the command word; false ends the session.
bool CmdUciPosition(const CommandLine &command);
bool CmdUciGo(const CommandLine &command);
bool CmdUciStop(const CommandLine &command);
bool CmdUciPonderHit(const CommandLine &command);
bool CmdUciSetOption(const CommandLine &command);

// The option lines of the "uci" answer.
void PrintUciOptions();

// Ends the go in progress, if any, with its bestmove; without GameLock.
void StopUciGo();

// The go's answer (GameLock held): printed as "bestmove", or kept while the
// go holds it. move 0: the position has no legal move ("bestmove 0000").
void DeliverBestMove(Move move);

// Installs the UCI search hooks (info lines, bestmove, time extension).
void InstallUciSearchHooks();
// A new go: no iteration of it has completed yet.
void ResetUciLines();
