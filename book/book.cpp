// Opening book: the book maker, from PGN games to a book file.

// 64-bit file offsets on the i386 build too (books over 2 GB probe alike).
#define _FILE_OFFSET_BITS 64

#include "book/book.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cinttypes>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "base/replace.h"
#include "board/makemove.h"
#include "board/movegen.h"
#include "board/notation.h"

// ---------------------------------------------------------------------------
// PGN reading

namespace {

// Token separators. Carriage return and tab count as blanks, so that files
// with CR LF line ends or tab-separated movetext read exactly as LF files do
// ("1-0\r" is a result, not a token of its own that lets the game run on).
bool IsSeparator(char c) { return c == ' ' || c == '.' || c == '\n' || c == '\r' || c == '\t'; }

// Reads the next piece of the file into the line buffer: a whole line, or,
// for a line longer than the buffer, its next piece (lineContinues tells the
// pieces after the first). Pieces of a line whose rest is being skipped are
// dropped here. False at the end of the file.
bool ReadPgnLine(PgnReader &reader) {
  for (;;) {
    if (fgets(reader.line, int(PgnLineSize), reader.file) == nullptr) {
      reader.line[0] = '\0';
      reader.position = 0;
      return false;
    }
    size_t length = strlen(reader.line);
    reader.lineContinues = !reader.lineEnded;
    // Only a full buffer without its line end is cut; a shorter piece is the
    // last of the file (or was cut short by a zero byte).
    reader.lineEnded = !(length == PgnLineSize - 1 && reader.line[length - 1] != '\n');
    reader.position = 0;
    if (!reader.lineContinues) reader.skipRest = false;
    if (reader.lineContinues && reader.skipRest) continue;
    return true;
  }
}

// Skips what is left of the current line, its further pieces included.
void SkipRestOfLine(PgnReader &reader) {
  reader.position = strlen(reader.line);
  if (!reader.lineEnded) reader.skipRest = true;
}

// True for a line that holds only its line end (LF, CR LF or a lone CR).
bool IsEmptyLine(const char *line) {
  return strcmp(line, "\n") == 0 || strcmp(line, "\r\n") == 0 || strcmp(line, "\r") == 0;
}

// Takes the next token of the current line into token (PgnLineSize bytes).
// A token that runs into the end of a cut buffer continues with the next
// piece of the line. False when the line holds no more tokens.
bool NextToken(PgnReader &reader, char *token) {
  char *line = reader.line;
  size_t p = reader.position;
  while (line[p] != '\0' && IsSeparator(line[p])) p++;
  if (line[p] == '\0') {
    reader.position = p;
    return false;
  }
  size_t start = p;
  for (;;) {
    while (line[p] != '\0' && !IsSeparator(line[p])) p++;
    if (line[p] != '\0' || reader.lineEnded || start == 0) break;
    // The token reaches the end of a cut buffer: move it to the front and
    // append the next piece of the line behind it.
    size_t length = p - start;
    memmove(line, line + start, length);
    line[length] = '\0';
    start = 0;
    p = length;
    if (fgets(line + length, int(PgnLineSize - length), reader.file) == nullptr) {
      line[length] = '\0';
      reader.lineEnded = true;
      break;
    }
    size_t total = strlen(line);
    reader.lineEnded = !(total == PgnLineSize - 1 && line[total - 1] != '\n');
  }
  size_t length = p - start;
  memcpy(token, line + start, length);
  token[length] = '\0';
  reader.position = p;
  return true;
}

bool IsResultToken(const char *token) {
  return strcmp(token, "1-0") == 0 || strcmp(token, "0-1") == 0 || strcmp(token, "1/2-1/2") == 0 ||
         strcmp(token, "*") == 0;
}

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Finds the next game's result tag. False at the end of the file.
bool FindResultTag(PgnReader &reader) {
  for (;;) {
    if (reader.pendingLine) {
      reader.pendingLine = false;
    } else if (!ReadPgnLine(reader)) {
      return false;
    }
    if (reader.lineContinues) continue;
    const char *line = reader.line;
    if (strncmp(line, "[Result \"0-1\"]", 14) == 0) {
      reader.state = PgnBlackWon;
    } else if (strncmp(line, "[Result \"1-0\"]", 14) == 0) {
      reader.state = PgnWhiteWon;
    } else if (strncmp(line, "[Result \"1/2-1/2\"]", 18) == 0 ||
               strncmp(line, "[Result \"*\"]", 12) == 0) {
      reader.state = PgnDraw;
    } else {
      continue;
    }
    return true;
  }
}

// Skips the remaining tags, empty lines and escape lines up to the
// first movetext line. False at the end of the file.
bool FindMovetext(PgnReader &reader) {
  for (;;) {
    if (!ReadPgnLine(reader)) return false;
    if (reader.lineContinues) continue;
    const char *line = reader.line;
    if (line[0] == '[' || line[0] == '%' || IsEmptyLine(line)) continue;
    return true;
  }
}

}  // namespace

void ResetPgnReader(PgnReader &reader, FILE *file, int maxPlies, FILE *messages) {
  reader.file = file;
  reader.messages = messages != nullptr ? messages : stdout;
  reader.line[0] = '\0';
  reader.position = 0;
  reader.lineContinues = false;
  reader.lineEnded = true;
  reader.skipRest = false;
  reader.pendingLine = false;
  reader.state = PgnNoGame;
  reader.board = InitialBoard;
  reader.ply = 0;
  reader.gameNumber = 0;
  reader.maxPlies = maxPlies;
}

bool ReadPgnPosition(PgnReader &reader, BookRecord &sample) {
  char token[PgnLineSize];
  for (;;) {
    // Start the next game: its result, then its movetext.
    if (reader.state == PgnNoGame) {
      if (!FindResultTag(reader)) return false;
      if (!FindMovetext(reader)) return false;
      reader.board = InitialBoard;
      reader.ply = 0;
      reader.gameNumber++;
    }

    // The game's tokens, one at a time.
    if (!NextToken(reader, token)) {
      // Next movetext line; escape lines are skipped. A line that begins
      // with '[' is the tag section of the next game, so this game's
      // movetext ended without its result: hand the line to FindResultTag.
      for (;;) {
        if (!ReadPgnLine(reader)) return false;
        if (reader.lineContinues) break;
        if (reader.line[0] == '%') {
          SkipRestOfLine(reader);
          continue;
        }
        if (reader.line[0] == '[') {
          reader.state = PgnNoGame;
          reader.pendingLine = true;
        }
        break;
      }
      continue;
    }

    if (IsResultToken(token)) {
      reader.state = PgnNoGame;
      continue;
    }
    char first = token[0];
    if (first == '(' || first == '{') {
      // Variations and comments end the use of the game.
      reader.state = PgnNoGame;
      continue;
    }
    if (first == '$' || (first >= '0' && first <= '9')) continue;
    if (first == '%' || first == ';') {
      SkipRestOfLine(reader);
      continue;
    }
    if (!IsLetter(first)) continue;

    // A move.
    Move move = ParseMove(reader.board, token);
    reader.ply++;
    if (move == 0) {
      if (reader.board.side == White) {
        fprintf(reader.messages, "Illegal Move: %d.%s in game %d\n", reader.ply / 2 + 1, token,
                reader.gameNumber);
      } else {
        fprintf(reader.messages, "Illegal Move: %d...%s in game %d\n", reader.ply / 2, token,
                reader.gameNumber);
      }
      reader.state = PgnNoGame;
      continue;
    }
    uint8_t mover = reader.board.side;
    MakeMove(reader.board, move);
    sample.key = reader.board.key;
    sample.games = 1;
    sample.wins = (reader.state == PgnWhiteWon && mover == White) ||
                          (reader.state == PgnBlackWon && mover == Black)
                      ? 1
                      : 0;
    sample.draws = reader.state == PgnDraw ? 1 : 0;
    if (reader.ply >= reader.maxPlies) reader.state = PgnNoGame;
    return true;
  }
}

// ---------------------------------------------------------------------------
// The tree of positions

void BookTreeInsert(BookTree &tree, const BookRecord &sample) {
  BookCounts &counts = tree[sample.key];
  counts.games += sample.games;
  counts.wins += sample.wins;
  counts.draws += sample.draws;
}

bool BookTreePopSmallest(BookTree &tree, BookRecord &record) {
  if (tree.empty()) return false;
  BookTree::iterator smallest = tree.begin();
  record.key = smallest->first;
  record.games = smallest->second.games;
  record.wins = smallest->second.wins;
  record.draws = smallest->second.draws;
  tree.erase(smallest);
  return true;
}

// ---------------------------------------------------------------------------
// makebook

namespace {

// The book is written beside the target and renamed over it only once every
// byte is on disk (base/replace.h), so a run that fails (a missing PGN file,
// a full disk, no memory) leaves the old book as it was, and a reader never
// sees a book half written.
bool FinishBookOutput(Replacement &output, bool written, const char *name, FILE *out) {
  if (!written) {
    fprintf(out, "Error: could not write %s\n", name);
    DiscardReplacement(output);
    return false;
  }
  ReplaceFailure failure = ReplaceDone;
  if (!FinishReplacement(output, &failure)) {
    fprintf(out,
            failure == ReplaceCannotRename ? "Error: could not replace %s\n"
                                           : "Error: could not write %s\n",
            name);
    return false;
  }
  return true;
}

}  // namespace

namespace {

// Whether a position of the tree goes into the book: reached in at least
// minimumGames games (a minimum of 0 or less admits every position) with a
// score of at least razor percent. The score is computed in single
// precision, as the razor is given.
bool KeptInBook(const BookRecord &record, int minimumGames, float razor) {
  float score = float(2 * record.wins + record.draws);
  score = score * 0.5f;
  score = score / float(record.games);
  score = score * 100.0f;
  const bool enoughGames = minimumGames <= 0 || record.games >= uint64_t(int64_t(minimumGames));
  return score >= razor && enoughGames;
}

}  // namespace

bool MakeBookTo(int argc, const char *const *argv, FILE *out, MakeBookStats *stats) {
  if (out == nullptr) out = stdout;
  MakeBookStats counts = {0, 0, 0};
  if (stats != nullptr) *stats = counts;

  // Arguments.
  if (argc < 7) {
    fprintf(out, "Not enough parameters\n");
    return false;
  }
  int maxPlies = 0;
  int minimumGames = 0;
  if (sscanf(argv[3], "%d", &maxPlies) != 1 || sscanf(argv[4], "%d", &minimumGames) != 1 ||
      maxPlies <= 0) {
    fprintf(out, "Bad ply parameter\n");
    return false;
  }
  float razor = 0.0f;
  if (sscanf(argv[5], "%f", &razor) != 1) {
    fprintf(out, "Bad razor parameter\n");
    return false;
  }

  // Gather every game of every file into one tree. A file that cannot be
  // opened or read whole ends the run: a book that silently lacks its games
  // must not replace the old one.
  BookTree tree;
  PgnReader *reader = new (std::nothrow) PgnReader;
  if (reader == nullptr) {
    fprintf(out, "Error: out of memory\n");
    return false;
  }
  bool readFailed = false;
  for (int i = 6; i < argc && !readFailed; i++) {
    fprintf(out, "\nReading %s\n", argv[i]);
    FILE *pgn = fopen(argv[i], "r");
    if (pgn == nullptr) {
      fprintf(out, "Error: could not open %s\n", argv[i]);
      readFailed = true;
      break;
    }
    ResetPgnReader(*reader, pgn, maxPlies, out);
    BookRecord sample;
    while (ReadPgnPosition(*reader, sample)) {
      // The library map reports exhaustion by throwing; stop cleanly instead
      // of writing a book that silently lacks part of its games.
      try {
        BookTreeInsert(tree, sample);
      } catch (const std::bad_alloc &) {
        fprintf(out, "Error: out of memory while reading %s\n", argv[i]);
        readFailed = true;
        break;
      }
    }
    // A read error (a directory opens as a file but cannot be read) looks
    // like the end of the file to the reader.
    if (!readFailed && ferror(pgn)) {
      fprintf(out, "Error: could not read %s\n", argv[i]);
      readFailed = true;
    }
    counts.games += uint64_t(reader->gameNumber);
    fclose(pgn);
  }
  delete reader;
  if (readFailed) {
    if (stats != nullptr) *stats = counts;
    return false;
  }

  // A run that read no game, or whose filters keep no position, would write
  // an empty book over the old one: it ends here, saying why.
  if (tree.empty()) {
    fprintf(out, "Error: no game found in the PGN files; %s is kept as it was\n", argv[2]);
    if (stats != nullptr) *stats = counts;
    return false;
  }
  uint64_t kept = 0;
  for (const auto &node : tree) {
    const BookRecord record = {node.first, node.second.games, node.second.wins, node.second.draws};
    if (KeptInBook(record, minimumGames, razor)) kept++;
  }
  if (kept == 0) {
    fprintf(out,
            "Error: none of the %zu positions read was reached in at least %d games with a "
            "score of at least %g%%; %s is kept as it was\n",
            tree.size(), minimumGames, double(razor), argv[2]);
    if (stats != nullptr) *stats = counts;
    return false;
  }

  // Output file.
  fprintf(out, "\nWriting to %s\n", argv[2]);
  Replacement output;
  if (!BeginReplacement(output, argv[2])) {
    fprintf(out, "Error: could not open %s for writing\n", argv[2]);
    if (stats != nullptr) *stats = counts;
    return false;
  }

  // Empty the tree in ascending key order through the two filters.
  bool written = true;
  BookRecord record;
  while (written && BookTreePopSmallest(tree, record)) {
    counts.read++;
    if (KeptInBook(record, minimumGames, razor)) {
      uint8_t bytes[BookRecordSize];
      EncodeBookRecord(record, bytes);
      if (fwrite(bytes, 1, BookRecordSize, output.file) != BookRecordSize) written = false;
    } else {
      counts.discarded++;
    }
  }
  if (stats != nullptr) *stats = counts;
  if (!FinishBookOutput(output, written, argv[2], out)) return false;

  // Statistics.
  fprintf(out, "Finished writing\n");
  fprintf(out, "\nBook Statistics\n");
  fprintf(out, "Number of Positions Read      = %" PRIu64 "\n", counts.read);
  fprintf(out, "Number of Positions Discarded = %" PRIu64 "\n", counts.discarded);
  fprintf(out, "Number of Positions in Book   = %" PRIu64 "\n", counts.read - counts.discarded);
  return true;
}

bool MakeBook(int argc, const char *const *argv) {
  // Past a file-size limit a write fails instead of ending the process, so
  // the temporary file is still removed.
  signal(SIGXFSZ, SIG_IGN);
  return MakeBookTo(argc, argv, stdout, nullptr);
}
