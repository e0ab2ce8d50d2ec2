// Syzygy endgame tables (win/draw/loss and distance to zeroing), probed
// through the Fathom library.
//
// The search asks the WDL tables at nodes just after a capture or pawn move
// (fifty-move counter 0, no castling rights): a win or a loss becomes a score
// in the tablebase band (TablebaseWin less the ply), above every evaluation
// and below the mate range; a draw, a cursed win and a blessed loss score 0.
// Material that the Gaviota tables cover is left to them, since they give
// exact mate distances. At the root, the DTZ tables keep only the moves that
// preserve the result within the fifty-move rule.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "board/board.h"

// Score of a tablebase win at the root; a win found at ply p scores
// TablebaseWin - p and a loss p - TablebaseWin. The band lies above every
// static evaluation (below 16000) and below the mate range (31872 and up),
// at the value the bitbases give a won position.
constexpr int32_t TablebaseWin = 20000;

// The loaded tables: the most men (kings included) of any usable table, 0
// when none is loaded (the search probes nothing then), and the number of
// tables (WDL files) and of their DTZ files.
struct SyzygyTables {
  std::atomic<int32_t> largest;
  int32_t tables;
  int32_t dtzTables;
};
extern SyzygyTables Syzygy;

// (Re)loads the tables from a list of directories separated by ';', ':' or
// ','. Every file is checked before use (its size, its header's material
// against its name, its checksum); a file that fails is left out with a line
// naming it and why, and a file of the same name in a later directory takes
// its place. Then the count of tables and the largest men count are
// reported. A list that holds no sound table leaves the tables already
// loaded in use, and says so; an empty list unloads them. Returns the
// largest men count of the tables in use (0: none). The messages (each a whole line with its line
// end) go to report when one is given, else to standard output. Only while no search runs.
int32_t LoadSyzygy(const char *pathList, void (*report)(const char *text) = nullptr);

// The files behind the board's material: the WDL and DTZ files in use (""
// when none), and every file the last load left out, each with its reason
// ("path (reason)"), for a report of what answered.
struct SyzygyFiles {
  std::string wdl;
  std::string dtz;
  std::vector<std::string> leftOut;
};
SyzygyFiles SyzygyFilesFor(const Board &board);

// Unloads every table. Only while no search runs.
void CloseSyzygy();

// Search probe for a node whose fifty-move counter is 0: true when the WDL
// tables answer, with *score the value for the side to move at that ply.
// *tableMove comes in as the node's hash move (0 if none) and goes out as a
// legal move to keep with the score in the transposition table. False when
// Gaviota covers the material, the tables lack it or the position has no
// legal move (mate and stalemate are the search's own to score).
bool ProbeSyzygy(const Board &board, int32_t ply, int32_t *score, Move *tableMove);

// Root filter: when the root is in the tables, keeps in list only the moves
// of the best rank by the DTZ tables: every move that wins for certain within
// the fifty-move rule (else the one that zeroes soonest), else every drawing
// move; in a lost position every move, unless a fifty-move draw is in reach
// (then the longest resistance). Nothing changes when no tables are loaded or
// the root is not in them (or has castling rights).
void FilterSyzygyRootMoves(const Board &board, MoveList &list);

// What the tables say about one position ("tb" command).
enum : int32_t {
  SyzygyFound = 0,      // wdl and dtz hold the answer
  SyzygyNoTables = 1,   // no tables loaded
  SyzygyMissing = 2,    // the position is not in the tables (or has castling rights)
  SyzygyMated = 3,      // the side to move is checkmated
  SyzygyStalemate = 4,  // the side to move is stalemated
  SyzygyNoDtz = 5       // wdl holds the answer, the DTZ table is missing
};
// WDL for the side to move counting the position's fifty-move counter (-2
// loss, -1 blessed loss, 0 draw, 1 cursed win, 2 win) and DTZ in plies,
// negative when the side to move loses. Returns one of the values above.
int32_t ProbeSyzygyPosition(const Board &board, int32_t *wdl, int32_t *dtz);
