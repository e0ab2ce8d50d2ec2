// Opening book maker: reads PGN games and writes a book file of the format
// book/probe.h describes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>

#include "board/board.h"
#include "book/probe.h"

// ---------------------------------------------------------------------------
// Book making from PGN

// Size of the PGN reader's line buffer.
constexpr size_t PgnLineSize = 2048;

// Result of the game being read.
enum PgnGameState : uint8_t { PgnNoGame = 0, PgnBlackWon, PgnWhiteWon, PgnDraw };

// Reader state for one PGN file.
struct PgnReader {
  FILE *file;              // the open PGN file (text reading)
  FILE *messages;          // where "Illegal Move" notices go (standard output)
  char line[PgnLineSize];  // current line, or the current piece of a long line
  size_t position;         // tokenizer position in line
  bool lineContinues;      // line holds the continuation of a longer line
  bool lineEnded;          // line ends with its line end (not cut by the buffer)
  bool skipRest;           // drop the further pieces of the current line
  bool pendingLine;        // line is a tag line still to be examined for a result
  uint8_t state;           // PgnGameState
  Board board;             // working board of the current game
  int ply;                 // plies read in the current game
  int gameNumber;          // game number within the file, first game 1
  int maxPlies;            // plies taken from each game
};

// Resets reader for a new file: no game in progress, game number 0.
// messages may be null for standard output.
void ResetPgnReader(PgnReader &reader, FILE *file, int maxPlies, FILE *messages = nullptr);

// Reads the next position sample of the file: key of the position after a
// move, games 1, wins 1 if the side that made the move won the game, draws 1
// if the game counts as drawn. Returns false at the end of the file.
bool ReadPgnPosition(PgnReader &reader, BookRecord &sample);

// Summed counts of one position in the tree.
struct BookCounts {
  uint64_t games;
  uint64_t wins;
  uint64_t draws;
};

// Ordered map from key (unsigned 64-bit order) to its summed counts.
typedef std::map<uint64_t, BookCounts> BookTree;

// Adds sample's counts to its key's node, making the node when new.
void BookTreeInsert(BookTree &tree, const BookRecord &sample);
// Removes the smallest key into record; false when the tree is empty.
bool BookTreePopSmallest(BookTree &tree, BookRecord &record);

// Counts of one book-making run.
struct MakeBookStats {
  uint64_t read;       // distinct positions popped from the tree
  uint64_t discarded;  // of those, dropped by the razor or minimum-games filter
  uint64_t games;      // games whose movetext was started, over all files
};

// The "makebook" run: argv[1] "makebook", argv[2] output file, argv[3] plies,
// argv[4] minimum games, argv[5] razor percentage, argv[6..] PGN files.
// Prints its progress and statistics on standard output (plain output).
// Returns true when the book was written; the program then exits with 0, and
// with 1 otherwise.
//
// The book is written to a temporary file in the output file's directory and
// renamed over the output file only when every PGN file was read whole and
// every record written, flushed and closed. Any failure (bad arguments, a PGN
// file that cannot be opened or read, a directory given as a PGN file, no
// memory, an output that cannot be written) leaves the output file as it
// was, removes the temporary file and prints an error.
bool MakeBook(int argc, const char *const *argv);

// The same with the output stream given (null for standard output); returns
// true when a book file was written. stats, when not null, receives the counts.
bool MakeBookTo(int argc, const char *const *argv, FILE *out, MakeBookStats *stats = nullptr);
