/*
 * Feeds arbitrary bytes to the engine's readers, probes, book maker and sessions, and reports
 * broken promises as text. A check returns nullptr when nothing is wrong and also when its own
 * scratch files could not be set up, so failures of the environment do not look like faults.
 * FuzzStartUp must have run first, since the checks use the engine's tables. The engine keeps
 * global state such as the chess variant, game record, loaded tables and search hooks, so the
 * checks reset it at the start or put it back at the end, letting many inputs run in one process.
 */
#include "fuzz/targets.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "annotate/annotate.h"
#include "board/fen.h"
#include "board/makemove.h"
#include "board/movegen.h"
#include "board/notation.h"
#include "board/tables.h"
#include "book/book.h"
#include "egtb/egtb.h"
#include "egtb/gaviota_file.h"
#include "egtb/syzygy.h"
#include "game/game.h"
#include "protocol/line_reader.h"
#include "protocol/uci/uci.h"
#include "protocol/xboard/command_loop.h"
#include "protocol/xboard/xboard.h"
#include "search/hash.h"
#include "search/search.h"

// The size is written out, so an eleventh entry does not compile, while removing one without
// lowering the size leaves a null name and function at the end.
const FuzzCheck FuzzChecks[10] = {
    {"fen", CheckFenAndEdit},           {"move", CheckMoveReading},
    {"pgn", CheckPgnReading},           {"book", CheckBookProbe},
    {"makebook", CheckMakeBook},        {"command_loop", CheckCommandSession},
    {"gaviota", CheckGaviotaFileProbe}, {"annotate_pgn", CheckAnnotatorPgn},
    {"uci", CheckUciSession},           {"syzygy", CheckSyzygyFileProbe},
};

// The fixed seed makes whatever draws from rand() repeat from one process to the next, so a
// failing input can be replayed.
void FuzzStartUp() {
  InitRandom();
  InitKeys();
  InitAttackTables();
  InitDistance();
  AllocateHash(1 << 20);
  srand(1);
}

// Uses the program's own line reader, so the lines match what a session would see. Lines longer
// than limit are dropped, not cut.
std::vector<std::string> FuzzLines(const uint8_t *data, size_t size, size_t limit) {
  std::vector<std::string> lines;
  // An empty buffer is handled here because fmemopen may refuse a size of zero.
  if (size == 0) return lines;
  FILE *stream = fmemopen(const_cast<uint8_t *>(data), size, "r");
  if (!stream) return lines;
  std::string line;
  for (LineResult read; (read = ReadInputLine(stream, line, limit)) != LineEnd;) {
    // Going through c_str() cuts a line at its first NUL byte, as the functions taking C strings
    // would see it.
    if (read == LineRead) lines.push_back(line.c_str());
  }
  fclose(stream);
  return lines;
}

// Runs the reader over the input and compares each result with the raw bytes it consumed, which
// are found from the stream position before and after the read. Faults found later in a pass
// replace earlier ones.
const char *CheckLineReading(const uint8_t *data, size_t size, size_t limit) {
  if (size == 0) return nullptr;
  FILE *stream = fmemopen(const_cast<uint8_t *>(data), size, "r");
  if (!stream) return nullptr;
  const char *fault = nullptr;
  std::string line;
  size_t at = 0, length = 0;
  for (LineResult read;
       !fault && (read = ReadInputLine(stream, line, limit, &length)) != LineEnd;) {
    const long position = ftell(stream);
    // The position must grow on each read. This also keeps the subtraction below from wrapping and
    // the loop from running forever.
    if (position < 0 || size_t(position) <= at || size_t(position) > size) {
      fault = "the reader did not move on through the input";
      break;
    }
    const std::string piece(reinterpret_cast<const char *>(data) + at, size_t(position) - at);
    // For "ab\ncd" the first read ends at 3 with piece "ab\n" and two characters; the second ends
    // at 5, the size, with no line end and again two characters.
    const size_t end = piece.find('\n');
    // Every read takes exactly one line: up to and including the first line
    // end, or the rest of the input when none is left.
    if (end != std::string::npos && end + 1 != piece.size()) fault = "a read took more than a line";
    if (end == std::string::npos && size_t(position) != size) fault = "a line was split";
    const size_t characters = end == std::string::npos ? piece.size() : end;
    if (length != characters) fault = "the length of a line is wrong";
    // A line that was read keeps its line end, hence the comparison with the whole piece, but the
    // limit counts characters without it: with limit 64, 64 characters and a line end pass and 65
    // do not.
    if (read == LineRead && (line != piece || characters > limit))
      fault = "a line read is not the input's";
    // A dropped line must really be over the limit and must leave nothing in the string.
    if (read == LineTooLong && (characters <= limit || !line.empty()))
      fault = "a short line was dropped";
    at = size_t(position);
  }
  fclose(stream);
  // The reader may report the end only when the bytes are used up.
  if (!fault && at != size) fault = "input left unread at the end";
  return fault;
}

const char *CheckFenAndEdit(const uint8_t *data, size_t size) {
  std::vector<std::string> lines = FuzzLines(data, size);
  if (lines.empty()) return nullptr;

  // The record read in Chess960 (castling rights on any rook files), then in
  // standard chess, whose board the edit lines below work on.
  Board board = InitialBoard;
  uint32_t ply = 2;
  // Standard chess comes second on purpose: the loop then leaves the global variant and the board
  // as the edit lines need them.
  for (const uint8_t variant : {Chess960KingTakesRook, StandardChess}) {
    ChessVariant = variant;
    // Both passes start from the same board, so nothing read under the first variant carries over
    // to the second.
    board = InitialBoard;
    ply = 2;
    if (ParseFenBoard(lines[0].c_str(), board, ply)) {
      if (!BoardIsOk(board)) return "an accepted FEN gives an inconsistent board";
      char fen[256];
      BoardToFenPly(board, ply, fen);
      // Starting from a different board than the first reading keeps a field the reader forgot to
      // set from matching by chance.
      Board again = EmptyBoard;
      uint32_t plyAgain = 0;
      if (!ParseFenBoard(fen, again, plyAgain)) return "a written FEN is rejected";
      char fenAgain[256];
      BoardToFenPly(again, plyAgain, fenAgain);
      if (strcmp(fen, fenAgain) != 0) return "a written FEN reads back differently";
      // Equal text does not prove equal boards, so the rights and the rook squares behind them are
      // compared directly.
      if (again.castling != board.castling ||
          memcmp(again.castleRook, board.castleRook, sizeof board.castleRook) != 0)
        return "a written FEN reads back with other castling rights";
      // Every legal move, castling included, keeps the board consistent.
      MoveList list;
      GenerateLegal(board, list);
      for (uint32_t i = 0; i < list.count; i++) {
        Board after = board;
        MakeMove(after, list.moves[i].move);
        // A move that takes a king is excused from the consistency test; the others must pass it.
        if (MoveCaptured(list.moves[i].move) != King && !BoardIsOk(after))
          return "a legal move leaves an inconsistent board";
      }
    } else {
      // A rejected record may have changed the board part way, so both values are set again.
      board = InitialBoard;
      ply = 2;
    }
  }

  EditSession session;
  // The session edits the local board through this pointer, so the result can be examined after
  // the last line.
  session.board = &board;
  session.plyCounter = ply;
  session.colour = White;
  session.onGameRecord = false;
  for (size_t i = 1; i < lines.size(); i++) {
    // False from EditLine ends the editing, and the lines left over are ignored.
    if (!EditLine(session, lines[i].c_str())) break;
  }
  // Runs even without edit lines, in which case the board from the first line is judged as it
  // stands. A refusal by edit mode is a valid outcome.
  if (EditFinishBoard(session) && !BoardIsOk(board)) {
    return "edit mode accepts an inconsistent board";
  }
  return nullptr;
}

// Tests both directions: free text must give a legal move or none, and the engine's own move texts
// must read back exactly.
const char *CheckMoveReading(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  size_t end = text.find('\n');
  std::string fen = text.substr(0, end);
  // Without a line end the whole input is the FEN and the move text is empty.
  std::string moveText = end == std::string::npos ? "" : text.substr(end + 1);
  if (moveText.size() > 2047) moveText.resize(2047);

  Board board = InitialBoard;
  uint32_t ply = 2;
  // The ply is not reset with the board, because nothing below reads it.
  if (!ParseFenBoard(fen.c_str(), board, ply)) board = InitialBoard;

  Move move = ParseMove(board, moveText.c_str());
  if (move) {
    if (CheckMoveLegal(board, move) != 0) return "ParseMove returns an illegal move";
    Board after = board;
    MakeMove(after, move);
    if (!BoardIsOk(after)) return "a parsed move gives an inconsistent board";
  }

  MoveList list;
  GenerateLegal(board, list);
  // Reading back the same move also proves the SAN is unambiguous: two knights that can reach d2
  // need different texts, or one of them would come back as the other.
  for (uint32_t i = 0; i < list.count; i++) {
    Move legal = list.moves[i].move;
    char coordinate[16], san[16];
    MoveToText(board, legal, coordinate);
    MoveToSan(board, legal, san);
    if (ParseMove(board, coordinate) != legal) return "coordinate text does not read back";
    if (ParseMove(board, san) != legal) return "SAN does not read back";
  }
  return nullptr;
}

const char *CheckPgnReading(const uint8_t *data, size_t size) {
  if (size == 0) return nullptr;
  // Opened once and shared by the later runs, so repeated inputs do not use up file handles.
  static FILE *messages = fopen("/dev/null", "w");
  FILE *file = fmemopen(const_cast<uint8_t *>(data), size, "r");
  if (!file) return nullptr;
  PgnReader *reader = new PgnReader;
  ResetPgnReader(*reader, file, 60, messages);
  BookRecord sample;
  const char *fault = nullptr;
  size_t samples = 0;
  while (!fault && ReadPgnPosition(*reader, sample)) {
    // One game is a win, a draw or neither, so wins and draws together may reach 1 at most.
    if (sample.games != 1 || sample.wins + sample.draws > 1) {
      fault = "a sample counts more than one game";
    }
    // Each sample stands for a move, which takes at least two characters.
    if (++samples > size) fault = "more samples than the text can hold";
  }
  fclose(file);
  delete reader;
  return fault;
}

namespace {

// The first input byte picks an entry modulo five, so byte 7 gives the third. The null entry
// leaves the board at InitialBoard.
const char *const BookPositions[] = {
    nullptr,  // the start position
    "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1",
    "r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq - 2 3",
    "4k3/8/8/8/8/8/8/4K2R w K - 0 1",
    "7k/5Q2/6K1/8/8/8/8/8 b - - 0 1",  // stalemate: no move at all
};

}  // namespace

// Builds a book file from the input, probes it, and requires a terminated message and a legal move
// or none.
const char *CheckBookProbe(const uint8_t *data, size_t size) {
  if (size == 0) return nullptr;
  Board board = InitialBoard;
  const char *fen = BookPositions[data[0] % (sizeof BookPositions / sizeof BookPositions[0])];
  uint32_t ply = 2;
  if (fen && !ParseFenBoard(fen, board, ply)) return "a book test position is rejected";

  // A record whose key has its lowest bit set gets the key of one of the
  // position's successors instead, so the probe reaches the weighing and
  // drawing of moves and not only the misses.
  MoveList list;
  GenerateLegal(board, list);
  // Stays empty in the stalemate position, which is why the modulo below is guarded.
  std::vector<uint64_t> successors;
  for (uint32_t i = 0; i < list.count; i++) {
    Board after = board;
    MakeMove(after, list.moves[i].move);
    successors.push_back(after.key);
  }
  std::vector<uint8_t> file(data + 1, data + size);
  // Bytes after the last whole record stay in the file unchanged, so the probe also meets books
  // with a partial record at the end.
  for (size_t at = 0; at + BookRecordSize <= file.size(); at += BookRecordSize) {
    BookRecord record = DecodeBookRecord(&file[at]);
    if ((record.key & 1) && !successors.empty()) {
      // The key's higher bits choose the move: with 20 successors, key 0x1501 gives 21 % 20 = 1,
      // the second move. The new key has to be encoded back into the file bytes to take effect.
      record.key = successors[(record.key >> 8) % successors.size()];
      EncodeBookRecord(record, &file[at]);
    }
  }

  char path[] = "/tmp/kelvo-book-XXXXXX";
  int fd = mkstemp(path);
  // Failing to get a scratch file says nothing about the book code, so it is not a fault.
  if (fd < 0) return nullptr;
  FILE *out = fdopen(fd, "wb");
  if (!out) {
    unlink(path);
    return nullptr;
  }
  if (!file.empty()) fwrite(file.data(), 1, file.size(), out);
  fclose(out);

  char message[BookMessageSize];
  // Filling with a non-zero byte makes a missing terminator visible; otherwise a stray zero
  // already in the buffer could hide it.
  memset(message, 0x55, sizeof message);
  Move move = ProbeBookFile(board, path, message);
  // Removed before the results are judged, so the returns below leave no file behind.
  unlink(path);
  if (memchr(message, '\0', sizeof message) == nullptr) return "book message not terminated";
  if (move && CheckMoveLegal(board, move) != 0) return "the book gives an illegal move";
  return nullptr;
}

namespace {

// What the target holds before a run, when it exists: not a book, so that a
// book written in its place shows.
const char OldBookText[] = "old book: a failed run must leave these bytes\n";

// The names in a folder (not recursive), sorted; "." and ".." left out.
std::vector<std::string> FolderNames(const std::string &path) {
  // Sorting is needed because readdir gives no fixed order and the result is compared with a fixed
  // list. A folder that cannot be opened gives an empty list.
  std::vector<std::string> names;
  if (DIR *dir = opendir(path.c_str())) {
    while (struct dirent *entry = readdir(dir)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Empties the folder depth first, as rmdir takes only an empty one. Errors are ignored.
void RemoveFolder(const std::string &path) {
  for (const std::string &name : FolderNames(path)) {
    std::string entry = path + "/" + name;
    struct stat st;
    // lstat looks at a link itself, so a link to a folder is unlinked and what it points to is
    // left alone.
    if (lstat(entry.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      RemoveFolder(entry);
    } else {
      unlink(entry.c_str());
    }
  }
  rmdir(path.c_str());
}

// Returns false when the file cannot be opened or a read fails. An unopened file leaves text as it
// was; after a read error it holds the part read so far.
bool ReadWhole(const std::string &path, std::string &text) {
  FILE *file = fopen(path.c_str(), "rb");
  if (!file) return false;
  text.clear();
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
  bool ok = !ferror(file);
  fclose(file);
  return ok;
}

// The last line of text, without its line end.
std::string LastLine(const std::string &text) {
  // For "a\nb\n" end becomes 3, the search back from 2 finds the line end at 1, and the result is
  // "b". Empty text and a lone line end both give an empty string.
  size_t end = text.size();
  if (end > 0 && text[end - 1] == '\n') end--;
  size_t start = text.rfind('\n', end == 0 ? 0 : end - 1);
  start = start == std::string::npos || end == 0 ? 0 : start + 1;
  return text.substr(start, end - start);
}

// The book file checks of a successful run: whole records, keys strictly
// ascending, sane counts, the minimum-games filter obeyed.
const char *CheckBookFile(const std::string &bytes, const char *minimumText,
                          const MakeBookStats &stats) {
  if (bytes.size() % BookRecordSize != 0) return "the book ends in a partial record";
  const uint64_t records = bytes.size() / BookRecordSize;
  // The order test comes first so that the subtraction cannot go below zero.
  if (stats.read < stats.discarded || stats.read - stats.discarded != records) {
    return "the book's size disagrees with the statistics";
  }
  // Stays 0 when the word is not a number, and the filter test below is then skipped.
  int minimum = 0;
  sscanf(minimumText, "%d", &minimum);
  for (uint64_t i = 0; i < records; i++) {
    BookRecord r = DecodeBookRecord(reinterpret_cast<const uint8_t *>(&bytes[i * BookRecordSize]));
    if (i > 0) {
      BookRecord previous =
          DecodeBookRecord(reinterpret_cast<const uint8_t *>(&bytes[(i - 1) * BookRecordSize]));
      // Equal keys fail too, so a position may appear in the book once.
      if (previous.key >= r.key) return "book keys are not strictly ascending";
    }
    // Wins are tested against games first, which keeps games - wins from wrapping; comparing draws
    // with the rest avoids a sum that could overflow. With 5 games and 3 wins, 2 draws pass and 3
    // do not.
    if (r.games == 0 || r.wins > r.games || r.draws > r.games - r.wins) {
      return "a book record counts more results than games";
    }
    if (minimum > 0 && r.games < uint64_t(minimum)) return "a record below the minimum games";
  }
  return nullptr;
}

}  // namespace

// The input's first line is a list of blank-separated words that become the
// arguments after the book's name (plies, minimum games, razor, PGN files);
// the rest of the input is the text of the file games.pgn. Among the words,
// "@p" names games.pgn, "@d" an empty folder, "@m" a file that does not
// exist and "@t" the book itself; a word with a '/' becomes "@m" (nothing
// outside the work folder is read). Without any of these, "@p" is added at
// the end. A first line starting with '!' runs without an old book.
const char *CheckMakeBook(const uint8_t *data, size_t size) {
  // Runs the book maker in a folder of its own and inspects everything it left there, after
  // failure as well as success.
  std::string input(reinterpret_cast<const char *>(data), size);
  size_t lineEnd = input.find('\n');
  std::string header = input.substr(0, lineEnd);
  std::string pgnText = lineEnd == std::string::npos ? "" : input.substr(lineEnd + 1);
  bool oldBook = true;
  if (!header.empty() && header[0] == '!') {
    oldBook = false;
    header.erase(0, 1);
  }

  // The work folder, on a memory file system when there is one: the book
  // maker syncs its file to the disk, a millisecond or more on a real one.
  std::string work = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : ".";
  work += "/kelvo-makebook-XXXXXX";
  // mkdtemp writes the final name over the X letters in the string, so the paths below must be
  // built after it.
  if (!mkdtemp(&work[0])) return nullptr;
  const std::string pgn = work + "/games.pgn";
  const std::string folder = work + "/folder";
  // This file is never created; it stands for an unreadable argument.
  const std::string missing = work + "/missing.pgn";
  const std::string target = work + "/old.book";
  FILE *file = fopen(pgn.c_str(), "wb");
  bool ready = file != nullptr;
  if (file) {
    ready = fwrite(pgnText.data(), 1, pgnText.size(), file) == pgnText.size();
    // fclose comes first in the condition so that it runs even after a short write; the same order
    // is used for the old book.
    ready = fclose(file) == 0 && ready;
  }
  ready = ready && mkdir(folder.c_str(), 0755) == 0;
  if (ready && oldBook) {
    file = fopen(target.c_str(), "wb");
    ready = file && fputs(OldBookText, file) >= 0;
    if (file) ready = fclose(file) == 0 && ready;
  }
  // An incomplete setup would make the checks below blame the book maker, so the input is skipped.
  if (!ready) {
    RemoveFolder(work);
    return nullptr;
  }

  std::vector<std::string> words;
  size_t at = 0;
  // At most twelve words are taken; the rest of the first line is ignored.
  while (words.size() < 12) {
    at = header.find_first_not_of(" \t\r", at);
    if (at == std::string::npos) break;
    size_t end = header.find_first_of(" \t\r", at);
    std::string word = header.substr(at, end == std::string::npos ? end : end - at);
    // After the last word this is npos, and the next search from there finds nothing and ends the
    // loop.
    at = end;
    if (word.find('/') != std::string::npos) word = "@m";
    words.push_back(word);
  }
  bool namesAFile = false;
  // Markers are noted before they are replaced by paths. The paths contain a '/', so a replaced
  // word cannot match a later marker.
  for (std::string &word : words) {
    if (word == "@p" || word == "@d" || word == "@m" || word == "@t") namesAFile = true;
    if (word == "@p") word = pgn;
    if (word == "@d") word = folder;
    if (word == "@m") word = missing;
    if (word == "@t") word = target;
  }
  // A first line "10 2 0" thus gives plies at index 3, minimum games at 4, razor at 5 and
  // games.pgn at 6.
  if (!namesAFile) words.push_back(pgn);
  std::vector<const char *> argv = {"kelvo", "makebook", target.c_str()};
  // The pointers lead into words and target, which must stay unchanged until the last use of argv.
  for (const std::string &word : words) argv.push_back(word.c_str());

  char *outText = nullptr;
  size_t outSize = 0;
  FILE *out = open_memstream(&outText, &outSize);
  if (!out) {
    RemoveFolder(work);
    return nullptr;
  }
  MakeBookStats stats = {0, 0, 0};
  const bool written = MakeBookTo(int(argv.size()), argv.data(), out, &stats);
  // The text and its size are final only once the stream is closed, so this must precede the copy.
  // The buffer then belongs to the caller, who frees it.
  fclose(out);
  const std::string output(outText, outSize);
  free(outText);

  const char *fault = nullptr;
  // Listed in sorted order to match FolderNames. The book belongs here if it was there before or
  // the run reports success; a leftover temporary file makes the lists differ.
  std::vector<std::string> expected = {"folder", "games.pgn"};
  if (oldBook || written) expected.push_back("old.book");
  std::string book, games;
  const bool bookThere = ReadWhole(target, book);
  if (FolderNames(work) != expected) {
    fault = "the run left files other than the book behind";
  } else if (!FolderNames(folder).empty()) {
    fault = "the run wrote into a folder given as PGN file";
  } else if (!ReadWhole(pgn, games) || games != pgnText) {
    fault = "the run changed a PGN file";
  } else if (!written) {
    // The old book has to survive a failed run byte for byte, so a new one may replace it only at
    // the end.
    if (oldBook && (!bookThere || book != OldBookText)) fault = "a failed run changed the old book";
    const std::string last = LastLine(output);
    // The prefix has seven characters; the three parameter messages have no such prefix and are
    // compared whole.
    if (!fault && last.compare(0, 7, "Error: ") != 0 && last != "Not enough parameters" &&
        last != "Bad ply parameter" && last != "Bad razor parameter") {
      fault = "a failed run does not end with its error";
    }
  } else {
    // The PGN files start at index 6. The book itself counts as unreadable only when no old book
    // was written, since otherwise its text can be opened like a file of games.
    for (size_t i = 6; i < argv.size() && !fault; i++) {
      if (argv[i] == missing || argv[i] == folder || (!oldBook && argv[i] == target)) {
        fault = "a run with a PGN file that cannot be read succeeds";
      }
    }
    if (!fault && !bookThere) fault = "a successful run leaves no book";
    if (!fault && book.size() < BookRecordSize) fault = "a successful run wrote an empty book";
    if (!fault) fault = CheckBookFile(book, argv[4], stats);
    char tail[64];
    snprintf(tail, sizeof tail, "Number of Positions in Book   = %llu",
             static_cast<unsigned long long>(book.size() / BookRecordSize));
    // The count printed last must agree with the file as found on disk, not merely with the
    // statistics.
    if (!fault && LastLine(output) != tail) fault = "a successful run does not end with its count";
  }
  RemoveFolder(work);
  return fault;
}

namespace {

// Lines that would only make a session slow or reach files outside the
// working directory: benchmarks, test suites, table resizing, deep perft,
// deep searches, paths.
bool LeftOut(const std::string &line) {
  char word[2048];
  // A blank line has no word and is fed to the session like the others. The width in the format
  // leaves room for the terminator.
  if (sscanf(line.c_str(), "%2047s", word) != 1) return false;
  static const char *const slow[] = {"bench", "bench2", "epd", "hash", "eb"};
  for (const char *s : slow) {
    if (strcmp(word, s) == 0) return true;
  }
  int depth = 0;
  if (strcmp(word, "perft") == 0 || strcmp(word, "divide") == 0) {
    // "perft 3" and a bare "perft" go through, while "perft 4" is left out.
    if (sscanf(line.c_str(), "%*s %d", &depth) == 1 && depth > 3) return true;
  }
  if (strcmp(word, "sd") == 0) {
    // Stricter than perft: a missing number is left out as well, so the short depth set at the
    // start cannot be replaced by an unknown one. "sd 4" passes and "sd 5" does not.
    if (sscanf(line.c_str(), "%*s %d", &depth) != 1 || depth > 4) return true;
  }
  // setboard is excepted because a FEN separates its ranks with slashes.
  return line.find('/') != std::string::npos && strcmp(word, "setboard") != 0;
}

}  // namespace

const char *CheckCommandSession(const uint8_t *data, size_t size) {
  // The line reader first, with a short limit so that dropped lines are
  // common, then the session on the lines the command loop would read.
  if (const char *fault = CheckLineReading(data, size, 64)) return fault;
  // Each input starts a fresh game, with searches kept short.
  NewGame();
  ResetProtocolState();
  // Sent after the resets, which might otherwise undo the depth limit.
  ExecuteLine("sd 2\n");
  for (const std::string &line : FuzzLines(data, size)) {
    if (LeftOut(line)) continue;
    if (!ExecuteLine(line.c_str())) break;
  }
  // Stopping alone is not enough: the threads must have finished before the game record is read
  // here and before the next input starts a new game.
  StopSearch();
  WaitForSearchThreads();
  const uint32_t current = GameHistory.current.load();
  // The index is tested before it is used to reach into the boards.
  if (current >= GameHistorySize) return "game record index out of range";
  const Board &board = GameHistory.boards[current];
  // An empty board is accepted without the consistency test.
  if (board.occupied != 0 && !BoardIsOk(board)) return "the game's position is inconsistent";
  return nullptr;
}

namespace {

// FEN of a position with the two kings and one more man (upper case: White).
std::string ThreeMenFen(int whiteKing, int blackKing, char man, int manSquare, bool blackToMove) {
  // The three squares must differ, or a later man overwrites an earlier one; the caller skips such
  // cases.
  char grid[64];
  memset(grid, 0, sizeof grid);
  grid[whiteKing] = 'K';
  grid[blackKing] = 'k';
  grid[manSquare] = man;
  std::string fen;
  for (int rank = 7; rank >= 0; --rank) {
    // Counts the gap before the next man and writes it as a digit. Kings on e1 and e8 and a white
    // queen on d1 give "4k3/8/8/8/8/8/8/3QK3".
    int empty = 0;
    for (int file = 0; file < 8; ++file) {
      const char c = grid[rank * 8 + file];
      if (!c) {
        ++empty;
        continue;
      }
      if (empty) fen += static_cast<char>('0' + empty);
      empty = 0;
      fen += c;
    }
    if (empty) fen += static_cast<char>('0' + empty);
    if (rank) fen += '/';
  }
  return fen + (blackToMove ? " b - - 0 1" : " w - - 0 1");
}

// Whether the text holds word as a whole word.
bool HasWord(const std::string &text, const char *word) {
  // Finds "go" in "go perft 2" but not in "going". The search resumes one character on after a
  // partial match, and the casts are needed because isspace must not get a negative value.
  const size_t length = strlen(word);
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
    const bool startsWord = at == 0 || isspace(static_cast<unsigned char>(text[at - 1]));
    const bool endsWord =
        at + length == text.size() || isspace(static_cast<unsigned char>(text[at + length]));
    if (startsWord && endsWord) return true;
  }
  return false;
}

}  // namespace

const char *CheckGaviotaFileProbe(const uint8_t *data, size_t size) {
  if (size == 0) return nullptr;
  static const char *const tables[5] = {"kqk", "krk", "kbk", "knk", "kpk"};
  static const char men[5] = {'Q', 'R', 'B', 'N', 'P'};
  const int table = data[0] % 5;
  // The two choices use separate parts of the byte: 13 gives table 3 and scheme 1 + 2 % 4 = 3, so
  // the file is knk.gtb.cp3.
  const int scheme = 1 + data[0] / 5 % 4;
  char dir[] = "/tmp/kelvo-fuzz-tables-XXXXXX";
  if (!mkdtemp(dir)) return nullptr;
  const std::string path =
      std::string(dir) + "/" + tables[table] + ".gtb.cp" + static_cast<char>('0' + scheme);
  FILE *out = fopen(path.c_str(), "wb");
  if (!out) {
    rmdir(dir);
    return nullptr;
  }
  // An input of one byte tests an empty table file.
  if (size > 1) fwrite(data + 1, 1, size - 1, out);
  fclose(out);

  const char *fault = nullptr;
  const bool accepted = CheckGaviotaFile(path.c_str()) == nullptr;
  // The file check and the loader judge the same file separately, and their verdicts must agree: 3
  // for an accepted table, 0 for a refused one.
  if (LoadGaviota(dir, 1 << 18) != (accepted ? 3 : 0)) {
    fault = "the registration disagrees with the file check";
  }
  // Positions spread over the table, both colours (the colour-exchanged
  // table) and both sides to move; those the FEN reader takes are probed.
  for (int i = 0; accepted && !fault && i < 24; ++i) {
    const int whiteKing = (i * 7 + 3) % 64;
    const int blackKing = (i * 13 + 40) % 64;
    int square = (i * 29 + 17) % 64;
    // Keeps pawns on squares 8 to 55, off both end ranks: 17 becomes 25.
    if (men[table] == 'P') square = 8 + square % 48;
    if (square == whiteKing || square == blackKing || whiteKing == blackKing) continue;
    // Bit 1 of the counter picks the man's colour and bit 0 the side to move, so four turns in a
    // row go through all combinations.
    const bool blackMan = (i >> 1) & 1;
    const char man = blackMan ? static_cast<char>(men[table] + 'a' - 'A') : men[table];
    Board board = InitialBoard;
    uint32_t ply = 0;
    if (!ParseFenBoard(ThreeMenFen(whiteKing, blackKing, man, square, i & 1).c_str(), board, ply)) {
      continue;
    }
    int32_t lower = 0, upper = 0;
    // A probe may decline to answer; only an answer it gives is tested.
    if (ProbeGaviota(board, 1, &lower, &upper)) {
      if (lower != upper) fault = "a table answer is no exact score";
      if (lower > 32000 || lower < -32000) fault = "a table answer is out of range";
    }
  }
  // The tables are closed before their file is deleted, and the next input starts with none
  // registered.
  CloseGaviota();
  unlink(path.c_str());
  rmdir(dir);
  return fault;
}

namespace {

// The test set's Syzygy files, sorted by name.
const std::vector<std::string> &SyzygyTestFiles() {
  // The folder is read once per process. Sorting ties an input byte to the same file wherever it
  // is replayed, and a missing folder gives an empty list, which makes the caller skip its check.
  static const std::vector<std::string> files = [] {
    std::vector<std::string> names;
    if (DIR *dir = opendir(KELVO_SOURCE_DIR "/tests/data/syzygy")) {
      while (const dirent *item = readdir(dir)) {
        const std::string name = item->d_name;
        if (name.size() > 5 && name.compare(name.size() - 5, 4, ".rtb") == 0) names.push_back(name);
      }
      closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
  }();
  return files;
}

std::string FileContents(const std::string &path) {
  std::string text;
  if (FILE *in = fopen(path.c_str(), "rb")) {
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, in)) > 0) text.append(buffer, n);
    fclose(in);
  }
  return text;
}

// Takes the loader's messages and drops them.
void QuietReport(const char *) {}

}  // namespace

const char *CheckSyzygyFileProbe(const uint8_t *data, size_t size) {
  const std::vector<std::string> &files = SyzygyTestFiles();
  if (size == 0 || files.empty()) return nullptr;
  const std::string source = KELVO_SOURCE_DIR "/tests/data/syzygy/";
  // The first byte picks which table to imitate and the remaining bytes become its contents, under
  // the real name, since the name tells the loader the material.
  const std::string file = files[data[0] % files.size()];
  // Cuts the five characters of the extension, so "KQvK.rtbw" becomes "KQvK".
  const std::string material = file.substr(0, file.size() - 5);
  const bool dtz = file.back() == 'z';
  char dir[] = "/tmp/kelvo-fuzz-syzygy-XXXXXX";
  if (!mkdtemp(dir)) return nullptr;
  const std::string path = std::string(dir) + "/" + file;
  const std::string wdlLink = std::string(dir) + "/" + material + ".rtbw";
  if (FILE *out = fopen(path.c_str(), "wb")) {
    if (size > 1) fwrite(data + 1, 1, size - 1, out);
    fclose(out);
  }
  // A DTZ file is loaded only beside its (sound) WDL file.
  if (dtz && symlink((source + material + ".rtbw").c_str(), wdlLink.c_str()) != 0) {
    unlink(path.c_str());
    rmdir(dir);
    return nullptr;
  }

  const char *fault = nullptr;
  LoadSyzygy(dir, QuietReport);
  // The counter must be exactly 1, as the folder holds one table of the kind under test.
  const bool accepted = dtz ? Syzygy.dtzTables == 1 : Syzygy.tables == 1;
  const std::string original = FileContents(source + file);
  // The loader must accept exactly the original bytes, so a single changed, missing or extra byte
  // has to lead to refusal.
  const bool same = original.size() == size - 1 && memcmp(original.data(), data + 1, size - 1) == 0;
  if (accepted != same) {
    fault = accepted ? "a changed table file was accepted" : "a sound table file was refused";
  }
  // Positions of the table's material (pieces on squares the input picks;
  // those the FEN reader takes), probed as the search, the root filter and
  // "tb" probe them.
  const size_t v = material.find('v');
  for (int i = 0; !fault && i < 16; ++i) {
    char squares[64];
    memset(squares, 0, sizeof squares);
    bool placed = true;
    for (size_t m = 0; m < material.size() && placed; ++m) {
      if (m == v) continue;
      // Letters before the 'v' are White's and stay upper case, those after it become Black's:
      // "KQvK" places K, Q and k.
      const char letter = m < v ? material[m] : static_cast<char>(tolower(material[m]));
      // The offsets spread men and rounds apart even when the input is short: for i = 1 and m = 3
      // they add 70, so a byte b gives (b + 6) % 64.
      int square = static_cast<int>((data[(i * 7 + m * 13) % size] + i * 37 + m * 11) % 64);
      // Walks on to the next free square, past h8 back to a1, and keeps pawns off both end ranks.
      for (int tries = 0; tries < 64 && (squares[square] || ((letter == 'P' || letter == 'p') &&
                                                             (square < 8 || square > 55)));
           ++tries) {
        square = (square + 1) % 64;
      }
      placed = squares[square] == 0;
      squares[square] = letter;
    }
    if (!placed) continue;
    std::string fen;
    for (int rank = 7; rank >= 0; --rank) {
      int empty = 0;
      for (int fileIndex = 0; fileIndex < 8; ++fileIndex) {
        const char c = squares[8 * rank + fileIndex];
        if (!c) {
          empty++;
          continue;
        }
        if (empty) fen += static_cast<char>('0' + empty);
        empty = 0;
        fen += c;
      }
      if (empty) fen += static_cast<char>('0' + empty);
      if (rank) fen += '/';
    }
    fen += i & 1 ? " b - - 0 1" : " w - - 0 1";
    Board board = InitialBoard;
    uint32_t ply = 0;
    if (!ParseFenBoard(fen.c_str(), board, ply)) continue;
    int32_t wdl = 0, distance = 0, score = 0;
    Move tableMove = 0;
    const int32_t status = ProbeSyzygyPosition(board, &wdl, &distance);
    // The win-draw-loss value is tested only for statuses that deliver one.
    if ((status == SyzygyFound || status == SyzygyNoDtz) && (wdl < -2 || wdl > 2)) {
      fault = "a table answer is out of range";
    }
    if (ProbeSyzygy(board, 1, &score, &tableMove) &&
        (score > TablebaseWin || score < -TablebaseWin)) {
      fault = "a search score is out of range";
    }
    MoveList list;
    GenerateLegal(board, list);
    const uint32_t legal = list.count;
    FilterSyzygyRootMoves(board, list);
    // The filter may shorten the list but must leave a move when there was one, and must not add
    // to it.
    if (legal > 0 && (list.count == 0 || list.count > legal))
      fault = "the root filter lost the moves";
  }
  CloseSyzygy();
  unlink(path.c_str());
  // Deletes the link alone; the table in the test folder stays.
  if (dtz) unlink(wdlLink.c_str());
  rmdir(dir);
  return fault;
}

// Reads games, annotates them with invented scores, and reads the result back, which must give the
// same games.
const char *CheckAnnotatorPgn(const uint8_t *data, size_t size) {
  const std::string text(reinterpret_cast<const char *>(data), size);
  const std::vector<PgnGame> games = ReadPgnGames(text);
  if (games.size() > size) return "more games than the text can hold";
  AnnotateOptions options;
  options.input = "fuzz.pgn";
  options.limits.depth = 1;
  std::string written;
  for (uint32_t g = 0; g < games.size(); g++) {
    const PgnGame &game = games[g];
    // One comment stands before the first move and one after each move, hence one more than the
    // moves.
    if (game.comments.size() != game.moves.size() + 1) return "comments do not follow the moves";
    const std::vector<Board> positions = GamePositions(game);
    for (size_t i = 0; i < game.moves.size(); i++) {
      // positions[i] is the board on which move i is played.
      if (CheckMoveLegal(positions[i], game.moves[i]) != 0) return "the reader kept a bad move";
    }
    // Scores of every kind in place of searches: the first legal move as
    // the best one, mates now and then.
    GameAnalysis analysis;
    analysis.game = g;
    for (size_t i = 0; i < positions.size(); i++) {
      PositionAnalysis a = {PositionSearched, positions[i].side, 0, 0, int32_t(i % 30), ""};
      MoveList list;
      GenerateLegal(positions[i], list);
      if (list.count == 0) {
        // Without a legal move there is no best move to give, so the position is entered as drawn
        // at depth 0.
        a.kind = PositionDrawn;
        a.depth = 0;
      } else {
        a.best = list.moves[0].move;
        // Mate scores come at i = 3, 10, 17 and so on; the others range from -750 to 749, so i = 0
        // gives -750 and i = 20 gives 1940 % 1500 - 750 = -310.
        a.score = i % 7 == 3 ? AnnotateMate - int32_t(i % 9) : int32_t(i * 97 % 1500) - 750;
        char san[32];
        MoveToSan(positions[i], a.best, san);
        a.pv = san;
      }
      analysis.positions.push_back(a);
    }
    written += AnnotatedGameText(game, analysis, options);
    // The results of this call and the next are not used; they are run to show that they cope with
    // the game.
    GameJsonLines(game, analysis, options);
    ReportGame(game, analysis, options);
  }
  // What reaches the file: valid UTF-8, no NUL.
  const std::string valid = ValidUtf8(written);
  if (valid.find('\0') != std::string::npos) return "a NUL byte reaches the output";
  // A second pass must change nothing, which shows that the first one left valid text.
  if (ValidUtf8(valid) != valid) return "the output text is not valid UTF-8";
  const std::vector<PgnGame> again = ReadPgnGames(valid);
  if (again.size() != games.size()) return "the annotated text reads as another number of games";
  for (size_t g = 0; g < games.size(); g++) {
    if (again[g].moves != games[g].moves || again[g].start.key != games[g].start.key)
      return "the annotated text reads as other moves";
    if (again[g].result != games[g].result) return "the annotated text has another result";
    // A bad move and an unclosed variation are left out of the annotated
    // text; a bad position stays.
    const bool badMove = games[g].error.compare(0, 13, "Illegal move ") == 0 ||
                         games[g].error.compare(0, 18, "Unclosed variation") == 0;
    // Faults that the annotated text leaves out must be gone, and the others must come back word
    // for word.
    if (again[g].error != (badMove ? std::string() : games[g].error))
      return "the annotated text reads with another fault";
    // Starts at 1 because the comment before the first move carries no score. An empty comment is
    // turned into a blank so that it fails the test.
    for (size_t i = 1; i < again[g].comments.size(); i++) {
      const char c = again[g].comments[i].empty() ? ' ' : again[g].comments[i][0];
      if (c != '+' && c != '-' && c != '0' && c != '#') return "a move lacks its score";
    }
  }
  return nullptr;
}

const char *CheckUciSession(const uint8_t *data, size_t size) {
  NewGame();
  // The hooks are global, so there must be no return between here and the call at the end that
  // puts the XBoard hooks back.
  InstallUciSearchHooks();
  std::vector<std::string> lines = FuzzLines(data, size);
  for (std::string &line : lines) {
    // A table resize would take the memory the input asks for.
    std::string lower = line;
    for (char &c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    // "setoption name Hash value 999" is skipped in upper or lower case, while a button such as
    // "setoption name Clear Hash" has no value and passes.
    if (HasWord(lower, "setoption") && lower.find("hash") != std::string::npos &&
        HasWord(lower, "value"))
      continue;
    // A deep "go perft" only makes the session slow, as deep console perft.
    if (HasWord(line, "go") && HasWord(line, "perft")) {
      int depth = 0;
      const size_t at = line.find("perft");
      // "go perft 3" passes; a larger depth or none at all is skipped.
      if (sscanf(line.c_str() + at + 5, "%d", &depth) != 1 || depth > 3) continue;
    }
    // Later limits override earlier ones: every search stays small.
    if (HasWord(line, "go")) {
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
      // The line end had to go first, or the limits would land on a line of their own. "go
      // infinite" becomes "go infinite depth 3 nodes 3000".
      line += " depth 3 nodes 3000\n";
    }
    if (!ExecuteUciLine(line.c_str())) break;
  }
  StopUciGo();
  StopSearch();
  const char *fault = nullptr;
  // Tested after both stops, when no search may be marked as running any more.
  if (UciSession.searching.load()) fault = "a go was left without its bestmove";
  // Here an empty board gets no exception, unlike in CheckCommandSession.
  const uint32_t current = GameHistory.current.load();
  if (current >= GameHistorySize) {
    fault = "game record index out of range";
  } else if (!BoardIsOk(GameHistory.boards[current])) {
    fault = "the game's position is inconsistent";
  }
  // The other checks run with the XBoard hooks, as the program starts.
  InstallXboardSearchHooks();
  return fault;
}
