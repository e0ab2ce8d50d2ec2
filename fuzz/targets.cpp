#include "fuzz/targets.h"

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "board/fen.h"
#include "board/makemove.h"
#include "board/movegen.h"
#include "board/notation.h"
#include "board/tables.h"
#include "book/book.h"
#include "protocol/uci/uci.h"
#include "protocol/xboard/command_loop.h"
#include "game/game.h"
#include "protocol/xboard/xboard.h"
#include "search/hash.h"
#include "search/search.h"

const FuzzCheck FuzzChecks[6] = {
    {"fen", CheckFenAndEdit},
    {"move", CheckMoveReading},
    {"pgn", CheckPgnReading},
    {"book", CheckBookProbe},
    {"command_loop", CheckCommandSession},
    {"uci", CheckUciSession},
};

void FuzzStartUp() {
  InitRandom();
  InitKeys();
  InitAttackTables();
  InitDistance();
  AllocateHash(1 << 20);
  srand(1);
}

std::vector<std::string> FuzzLines(const uint8_t *data, size_t size) {
  std::vector<std::string> lines;
  std::string current;
  for (size_t i = 0; i < size; i++) {
    current.push_back(static_cast<char>(data[i]));
    if (data[i] == '\n' || current.size() == 2047) {
      lines.push_back(current.c_str());
      current.clear();
    }
  }
  if (!current.empty()) lines.push_back(current.c_str());
  return lines;
}

const char *CheckFenAndEdit(const uint8_t *data, size_t size) {
  std::vector<std::string> lines = FuzzLines(data, size);
  if (lines.empty()) return nullptr;

  Board board = InitialBoard;
  uint32_t ply = 2;
  if (ParseFenBoard(lines[0].c_str(), board, ply)) {
    if (!BoardIsOk(board)) return "an accepted FEN gives an inconsistent board";
    char fen[256];
    BoardToFenPly(board, ply, fen);
    Board again = EmptyBoard;
    uint32_t plyAgain = 0;
    if (!ParseFenBoard(fen, again, plyAgain)) return "a written FEN is rejected";
    char fenAgain[256];
    BoardToFenPly(again, plyAgain, fenAgain);
    if (strcmp(fen, fenAgain) != 0) return "a written FEN reads back differently";
  } else {
    board = InitialBoard;
    ply = 2;
  }

  EditSession session;
  session.board = &board;
  session.plyCounter = ply;
  session.colour = White;
  session.onGameRecord = false;
  for (size_t i = 1; i < lines.size(); i++) {
    if (!EditLine(session, lines[i].c_str())) break;
  }
  if (EditFinishBoard(session) && !BoardIsOk(board)) {
    return "edit mode accepts an inconsistent board";
  }
  return nullptr;
}

const char *CheckMoveReading(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  size_t end = text.find('\n');
  std::string fen = text.substr(0, end);
  std::string moveText = end == std::string::npos ? "" : text.substr(end + 1);
  if (moveText.size() > 2047) moveText.resize(2047);

  Board board = InitialBoard;
  uint32_t ply = 2;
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
  static FILE *messages = fopen("/dev/null", "w");
  FILE *file = fmemopen(const_cast<uint8_t *>(data), size, "r");
  if (!file) return nullptr;
  PgnReader *reader = new PgnReader;
  ResetPgnReader(*reader, file, 60, messages);
  BookRecord sample;
  const char *fault = nullptr;
  size_t samples = 0;
  while (!fault && ReadPgnPosition(*reader, sample)) {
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

const char *const BookPositions[] = {
    nullptr,  // the start position
    "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1",
    "r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq - 2 3",
    "4k3/8/8/8/8/8/8/4K2R w K - 0 1",
    "7k/5Q2/6K1/8/8/8/8/8 b - - 0 1",  // stalemate: no move at all
};

}  // namespace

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
  std::vector<uint64_t> successors;
  for (uint32_t i = 0; i < list.count; i++) {
    Board after = board;
    MakeMove(after, list.moves[i].move);
    successors.push_back(after.key);
  }
  std::vector<uint8_t> file(data + 1, data + size);
  for (size_t at = 0; at + BookRecordSize <= file.size(); at += BookRecordSize) {
    BookRecord record = DecodeBookRecord(&file[at]);
    if ((record.key & 1) && !successors.empty()) {
      record.key = successors[(record.key >> 8) % successors.size()];
      EncodeBookRecord(record, &file[at]);
    }
  }

  char path[] = "/tmp/kelvo-book-XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return nullptr;
  FILE *out = fdopen(fd, "wb");
  if (!out) {
    unlink(path);
    return nullptr;
  }
  if (!file.empty()) fwrite(file.data(), 1, file.size(), out);
  fclose(out);

  char message[BookMessageSize];
  memset(message, 0x55, sizeof message);
  Move move = ProbeBookFile(board, path, message);
  unlink(path);
  if (memchr(message, '\0', sizeof message) == nullptr) return "book message not terminated";
  if (move && CheckMoveLegal(board, move) != 0) return "the book gives an illegal move";
  return nullptr;
}

namespace {

// Lines that would only make a session slow or reach files outside the
// working directory: benchmarks, test suites, table resizing, deep perft,
// deep searches, paths.
bool LeftOut(const std::string &line) {
  char word[2048];
  if (sscanf(line.c_str(), "%2047s", word) != 1) return false;
  static const char *const slow[] = {"bench", "bench2", "epd", "hash", "eb"};
  for (const char *s : slow) {
    if (strcmp(word, s) == 0) return true;
  }
  int depth = 0;
  if (strcmp(word, "perft") == 0 || strcmp(word, "divide") == 0) {
    if (sscanf(line.c_str(), "%*s %d", &depth) == 1 && depth > 3) return true;
  }
  if (strcmp(word, "sd") == 0) {
    if (sscanf(line.c_str(), "%*s %d", &depth) != 1 || depth > 4) return true;
  }
  return line.find('/') != std::string::npos && strcmp(word, "setboard") != 0;
}

}  // namespace

const char *CheckCommandSession(const uint8_t *data, size_t size) {
  // Each input starts a fresh game, with searches kept short.
  NewGame();
  ResetProtocolState();
  ExecuteLine("sd 2\n");
  for (const std::string &line : FuzzLines(data, size)) {
    if (LeftOut(line)) continue;
    if (!ExecuteLine(line.c_str())) break;
  }
  StopSearch();
  WaitForSearchThreads();
  const uint32_t current = GameHistory.current.load();
  if (current >= GameHistorySize) return "game record index out of range";
  const Board &board = GameHistory.boards[current];
  if (board.occupied != 0 && !BoardIsOk(board)) return "the game's position is inconsistent";
  return nullptr;
}

namespace {

// Whether the text holds word as a whole word.
bool HasWord(const std::string &text, const char *word) {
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

const char *CheckUciSession(const uint8_t *data, size_t size) {
  NewGame();
  InstallUciSearchHooks();
  std::vector<std::string> lines = FuzzLines(data, size);
  for (std::string &line : lines) {
    // A table resize would take the memory the input asks for.
    std::string lower = line;
    for (char &c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    if (HasWord(lower, "setoption") && lower.find("hash") != std::string::npos &&
        HasWord(lower, "value"))
      continue;
    // Later limits override earlier ones: every search stays small.
    if (HasWord(line, "go")) {
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
      line += " depth 3 nodes 3000\n";
    }
    if (!ExecuteUciLine(line.c_str())) break;
  }
  StopUciGo();
  StopSearch();
  const char *fault = nullptr;
  if (UciSession.searching.load()) fault = "a go was left without its bestmove";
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
