// The UCI command loop and THE UCI COMMAND TABLE.
//
// Adding a command is a one-line edit: one row {"word", CmdXxx} in
// UciCommands, with a comment above it naming the command and its reply.
// Words are compared whole and exactly (UCI's words are lower case). A
// line's first word that is not a command is skipped and the next one is
// tried, as UCI asks of an engine ("joho debug on" switches debug on).
#include "protocol/uci/uci.h"

#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/clock.h"
#include "base/output.h"
#include "base/settings.h"
#include "base/text.h"
#include "board/movegen.h"
#include "board/notation.h"
#include "game/game.h"
#include "protocol/line_reader.h"
#include "search/hash.h"
#include "search/search.h"

UciSessionRecord UciSession;

namespace {

const char AuthorText[] = "the Kelvo authors";

bool CmdUci(const CommandLine &) {
  Print("id name %s\n", VersionText);
  Print("id author %s\n", AuthorText);
  PrintUciOptions();
  Print("uciok\n");
  return true;
}

bool CmdDebug(const CommandLine &command) {
  const std::vector<std::string> &words = command.words;
  if (words.size() == 2 && (words[1] == "on" || words[1] == "off")) {
    std::lock_guard<std::recursive_mutex> hold(GameLock);
    UciSession.debug = words[1] == "on";
    return true;
  }
  UciInfo("debug: on or off expected");
  return true;
}

bool CmdIsReady(const CommandLine &) {
  Print("readyok\n");
  return true;
}

bool CmdRegister(const CommandLine &) { return true; }

bool CmdUciNewGame(const CommandLine &) {
  StopUciGo();
  // History, killers and the table, as the XBoard "ResetHash" option does.
  StopSearch();
  ClearSearchMemory();
  std::lock_guard<std::recursive_mutex> hold(GameLock);
  NewGame();
  UciSession.bookMisses = 0;
  UciSession.startKey = InitialBoard.key;
  UciSession.moveCount = 0;
  return true;
}

bool CmdUciQuit(const CommandLine &) { return false; }

struct UciCommandRow {
  const char *word;
  bool (*handler)(const CommandLine &command);
};

const UciCommandRow UciCommands[] = {
    // "uci" -> "id name ...", "id author ...", one "option ..." per option, "uciok"
    {"uci", CmdUci},
    // "debug on|off" -> nothing
    {"debug", CmdDebug},
    // "isready" -> "readyok", at once, also while a search runs
    {"isready", CmdIsReady},
    // "setoption name <name> [value <value>]" -> nothing ("info string" for a refused value)
    {"setoption", CmdUciSetOption},
    // "register ..." -> nothing: there is nothing to register
    {"register", CmdRegister},
    // "ucinewgame" -> nothing: a new game record, empty search memory
    {"ucinewgame", CmdUciNewGame},
    // "position startpos|fen <fen> [moves <move>...]" -> nothing ("info string" when refused)
    {"position", CmdUciPosition},
    // "go [wtime|btime|winc|binc|movestogo|movetime|depth|nodes <n>] [infinite] [ponder]
    //  [searchmoves <move>...]" -> "info ..." lines, then one "bestmove <move> [ponder <move>]"
    {"go", CmdUciGo},
    // "stop" -> the bestmove of the go in progress (nothing without one)
    {"stop", CmdUciStop},
    // "ponderhit" -> nothing: the ponder search goes on with the time allotment
    {"ponderhit", CmdUciPonderHit},
    // "quit" -> nothing; the program ends
    {"quit", CmdUciQuit},
    {nullptr, nullptr},
};

const UciCommandRow *FindUciCommand(const std::string &word) {
  for (const UciCommandRow *row = UciCommands; row->word; row++) {
    if (word == row->word) return row;
  }
  return nullptr;
}

}  // namespace

std::vector<std::string> SplitWords(const char *text) {
  std::vector<std::string> words;
  const char *p = text;
  for (;;) {
    while (*p && IsBlank(*p)) p++;
    if (!*p) break;
    const char *start = p;
    while (*p && !IsBlank(*p)) p++;
    words.emplace_back(start, static_cast<size_t>(p - start));
  }
  return words;
}

void UciInfo(const char *format, ...) {
  va_list args;
  va_start(args, format);
  char small[512];
  va_list copy;
  va_copy(copy, args);
  const int length = vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  std::string text;
  if (length >= 0 && static_cast<size_t>(length) >= sizeof small) {
    text.resize(static_cast<size_t>(length) + 1);
    vsnprintf(&text[0], text.size(), format, args);
    text.resize(static_cast<size_t>(length));
  } else if (length >= 0) {
    text = small;
  }
  va_end(args);
  // A line end inside the text would start a line that is not an info line.
  for (char &c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  Print("info string %s\n", text.c_str());
}

Move FindUciMove(const Board &board, const std::string &text) {
  if (text.size() < 4 || text.size() > 5 || board.occupied == 0) return 0;
  std::string lower = text;
  for (char &c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  MoveList list;
  GenerateLegal(board, list);
  for (uint32_t i = 0; i < list.count; i++) {
    char moveText[16];
    MoveToText(board, list.moves[i].move, moveText);
    if (lower == moveText) return list.moves[i].move;
  }
  return 0;
}

void FormatUciScore(int32_t score, char *buffer) {
  if (score >= MateBound) {
    snprintf(buffer, UciScoreSize, "mate %d", (Infinity - score + 1) / 2);
  } else if (score <= -MateBound) {
    snprintf(buffer, UciScoreSize, "mate %d", -((Infinity + score) / 2));
  } else {
    snprintf(buffer, UciScoreSize, "cp %d", score);
  }
}

bool ExecuteUciLine(const char *line) {
  if (line[0] == '\0' || line[0] == '\n') return true;
  LogPrint(LogInput, "%llu > %s\n", static_cast<unsigned long long>(NowMs()), line);
  // The first word that names a command gets the line from that word on.
  const CommandLine command = ParseCommandLine(line);
  std::string skipped;
  for (size_t i = 0; i < command.words.size(); i++) {
    const std::string &word = command.words[i];
    if (const UciCommandRow *row = FindUciCommand(word)) {
      return row->handler(i == 0 ? command : CommandFromWord(command, i));
    }
    if (!skipped.empty()) skipped += ' ';
    skipped += word;
  }
  if (!skipped.empty()) UciInfo("unknown command: %s", skipped.c_str());
  return true;
}

namespace {

// A dropped overlong line, told as UCI tells messages.
void ReportUciLineTooLong(size_t length) {
  UciInfo("line too long: %zu characters, ignored", length);
}

}  // namespace

void UciLoop(const char *firstLine, const std::string &startupOutput) {
  fflush(stdout);
  setvbuf(stdout, nullptr, _IONBF, 0);
  // An interrupt meant for the interface (the same terminal, the same
  // process group) must not end the engine.
  signal(SIGINT, SIG_IGN);
  {
    std::lock_guard<std::recursive_mutex> hold(GameLock);
    NewGame();
    UciSession.startKey = InitialBoard.key;
  }
  InstallUciSearchHooks();

  bool goOn = ExecuteUciLine(firstLine);
  // What start-up printed before the protocol was known.
  for (const char *p = startupOutput.c_str(); *p;) {
    const char *end = strchr(p, '\n');
    const size_t length = end ? static_cast<size_t>(end - p) : strlen(p);
    const std::string text(p, length);
    if (!SplitWords(text.c_str()).empty()) UciInfo("%s", text.c_str());
    p += length + (end ? 1 : 0);
  }

  // Whole lines only: a line longer than the limit is dropped, never split.
  std::string line;
  while (goOn && NextCommandLine(stdin, line, ReportUciLineTooLong)) {
    goOn = ExecuteUciLine(line.c_str());
  }
}
