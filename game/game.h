// The game record: every position since the start (or since the last
// position set-up) and the index of the position the game is at, plus the
// operations that change it and the game-end test.
//
// The record is guarded by GameLock. Its three indices are atomic words
// because the search thread reads them (repetition test, time allotment)
// while the command loop may change them under the lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "board/board.h"

constexpr uint32_t GameHistorySize = 2048;

// The game record and the protocol's game state (XboardState, XboardClock).
// Held by game commands, AfterCommand and the search thread while it plays
// its move.
// Recursive: the search thread's move announcement takes it again inside the
// hold of AfterCommand's book move, and the game record's own operations take
// it around each change whoever calls them.
extern std::recursive_mutex GameLock;

// A command's hold on GameLock: taken by its owner (the command loop for a
// game command) and passed by reference to the code that must release it
// for a while (around StopSearch); released when the owner's scope ends.
typedef std::unique_lock<std::recursive_mutex> GameHold;

// The game record (one process-wide instance, GameHistory).
struct GameHistoryRecord {
  // boards[0] is the start position or the set-up position; boards[i + 1] is
  // boards[i] with the next move of the game played. Entries above current
  // are left-overs (taken-back moves, the position a ponder search assumes).
  Board boards[GameHistorySize];
  // Index of the position the game is at.
  std::atomic<uint32_t> current;
  // 2 at the start of a game, +1 per move played, -1 per move taken back;
  // the FEN full-move number is plyCounter / 2.
  std::atomic<uint32_t> plyCounter;
  // Index of the position the running search started from; the search's
  // repetition test looks back through boards[0 .. searchRoot].
  std::atomic<uint32_t> searchRoot;
};
extern GameHistoryRecord GameHistory;

// Result texts written (with plain output) by the callers of CheckGameEnd.
extern const char *const ResultWhiteMates;    // "1-0 {White mates}\n"
extern const char *const ResultBlackMates;    // "0-1 {Black mates}\n"
extern const char *const ResultStalemate;     // "1/2-1/2 {Stalemate}\n"
extern const char *const ResultFiftyMoves;    // "1/2-1/2 {Draw by fifty moves}\n"
extern const char *const ResultInsufficient;  // "1/2-1/2 {Insufficient material}\n"
extern const char *const ResultRepetition;    // "1/2-1/2 {Draw by repetition}\n"

// Size a CheckGameEnd buffer must have.
constexpr int ResultTextSize = 64;

// The draw rules, shared by the game record and the search.

// Nothing but a bare king, or a single minor piece, on each side: (0 against
// 0, N or B) or (N or B against 0).
inline bool InsufficientMaterial(const Board &board) {
  const MaterialSignature knight = MaterialUnit(Knight);
  const MaterialSignature bishop = MaterialUnit(Bishop);
  const MaterialSignature white = board.material[White];
  const MaterialSignature black = board.material[Black];
  if (white == 0 && (black == 0 || black == knight || black == bishop)) return true;
  return (white == knight || white == bishop) && black == 0;
}

// Third occurrence of the position with key: two positions of the record with
// that key among boards[newest - 4], boards[newest - 6], ... boards[0] (the
// same side to move as boards[newest]). Reads the record: GameLock held, or
// no writer running.
bool ThirdOccurrence(uint64_t key, uint32_t newest);

// boards[0] := InitialBoard, current := 0, plyCounter := 2.
void NewGame();

// Plays a move (or NullMove) in the current position: the interface's, the
// user's or the engine's. Returns 0 when played, 1 when refused ("Illegal
// Move: ..." in red, or "game record full" through ReportError when the
// record has no room left).
int PlayMove(Move move);

// current -= n, plyCounter -= n; the caller makes sure current >= n.
void TakeBack(uint32_t n);

// Whether the current position ends the game; if so the result text is
// copied into text (at least ResultTextSize bytes). text is "" otherwise. A
// rejected position (no pieces on the board) ends nothing.
bool CheckGameEnd(char *text);

// A copy of the current position taken under GameLock: the safe way for a
// command that runs without GameLock (console commands) to read the game
// while the search thread may append a move.
Board CurrentBoard();

// Whether the record has room for one more position after the current one.
bool GameRecordHasRoom();
