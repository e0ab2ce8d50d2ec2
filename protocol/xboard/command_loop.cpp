// The command loop and THE COMMAND TABLE.
//
// Adding a command is a one-line edit: include the header that declares the
// handler and add one row to the right table below.
//  - A game command (it changes the game or the engine's side and must be
//    followed by AfterCommand) goes into GameCommands, at its place in the
//    testing order: {"word", CmdXxx}. A handler that runs
//    AfterCommand or releases GameLock itself says HandlerFinishes.
//  - Every other command goes into OtherCommands: {"word", CmdXxx}. The order
//    does not matter there; each word appears once. Words are compared
//    exactly (case matters), so "Yellow" and "yellow" are two rows.
// Keep the {nullptr, ...} row last in each table.
#include "protocol/xboard/command_loop.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/locks.h"
#include "base/output.h"
#include "board/fen.h"
#include "board/notation.h"
#include "board/perft.h"
#include "console/bench.h"
#include "console/console.h"
#include "console/tablebase.h"
#include "eval/eval.h"
#include "game/game.h"
#include "protocol/line_reader.h"
#include "protocol/xboard/xboard.h"
#include "search/hash.h"
#include "search/ordering.h"
#include "search/search.h"
#include "search/timeman.h"

// Tested in this order after the line-is-a-move test.
const GameCommandRow GameCommands[] = {
    {"null", CmdNull},       {"Null", CmdNull},
    {"NULL", CmdNull},       {"usermove", CmdUserMove},
    {"new", CmdNew},         {"undo", CmdUndo},
    {"remove", CmdRemove},   {"white", CmdWhite},
    {"black", CmdBlack},     {"playother", CmdPlayOther},
    {"go", CmdGo},           {"?", CmdMoveNow},
    {"edit", CmdEdit},       {"setboard", CmdSetBoard},
    {"analyze", CmdAnalyze}, {"exit", CmdExit},
    {"exclude", CmdExclude}, {"include", CmdInclude},
    {nullptr, nullptr},
};

// Matched by exact word.
const CommandRow OtherCommands[] = {
    {"quit", CmdQuit},
    {"variant", CmdVariant},
    {"help", CmdHelp},
    {"info", CmdInfo},
    {"clock", CmdClock},
    {"d", CmdShowBoard},
    {"fen", CmdFen},
    {"hashkey", CmdHashKey},
    {"eval", CmdEval},
    {"hash", CmdHash},
    {"hashinfo", CmdHashInfo},
    {"hashentry", CmdHashInfo},
    {"see", CmdSee},
    {"legalmoves", CmdLegalMoves},
    {"qmoves", CmdQMoves},
    {"qcmoves", CmdQcMoves},
    {"quies", CmdQuies},
    {"qsearch", CmdQuies},
    {"perft", CmdPerft},
    {"divide", CmdDivide},
    {"sym", CmdSym},
    {"symcolor", CmdSymColor},
    {"Yellow", CmdYellow},
    {"yellow", CmdYellow},
    {"Jackets", CmdJackets},
    {"jackets", CmdJackets},
    {"eb", CmdEb},
    {"bench", CmdBench},
    {"bench2", CmdBench2},
    {"epd", CmdEpd},
    {"annotate", CmdAnnotate},
    {"xboard", CmdXboard},
    {"protover", CmdProtover},
    {"accepted", CmdNothing},
    {"rejected", CmdNothing},
    {"random", CmdNothing},
    {".", CmdNothing},
    {"draw", CmdNothing},
    {"post", CmdPost},
    {"nopost", CmdNoPost},
    {"hard", CmdHard},
    {"easy", CmdEasy},
    {"force", CmdForce},
    {"ping", CmdPing},
    {"time", CmdTime},
    {"otim", CmdOtim},
    {"level", CmdLevel},
    {"st", CmdSt},
    {"sd", CmdSd},
    {"computer", CmdComputer},
    {"rating", CmdRating},
    {"name", CmdName},
    {"ics", CmdIcs},
    {"bk", CmdBk},
    {"hint", CmdHint},
    {"result", CmdResult},
    {"option", CmdOption},
    {"tb", CmdTb},
    {"memory", CmdMemory},
    {"cores", CmdCores},
    {"egtpath", CmdEgtPath},
    {"nps", CmdNps},
    {nullptr, nullptr},
};

void CmdQuit(const CommandLine &) {}

const GameCommandRow *FindGameCommand(const char *word) {
  for (const GameCommandRow *row = GameCommands; row->word; row++) {
    if (strcmp(row->word, word) == 0) return row;
  }
  return nullptr;
}

const CommandRow *FindOtherCommand(const char *word) {
  for (const CommandRow *row = OtherCommands; row->word; row++) {
    if (strcmp(row->word, word) == 0) return row;
  }
  return nullptr;
}

bool ExecuteLine(const char *line) {
  // Empty lines and lines that begin with their line end have no effect.
  if (line[0] == '\0' || line[0] == '\n') return true;
  LogPrint(LogInput, "%llu > %s\n", static_cast<unsigned long long>(NowMs()), line);

  // The line is parsed once; every handler reads its words from the record.
  const CommandLine command = ParseCommandLine(line);
  if (command.words.empty()) return true;
  const char *word = command.word.c_str();

  {
    // Game commands: the hold is this scope's, handed to the handler and to
    // AfterCommand, and released when the scope ends.
    GameHold hold(GameLock);
    if (RefusedOnRejectedPosition(word)) return true;
    // A line that is itself a legal move is the user's move.
    if (ParseMove(GameHistory.boards[GameHistory.current.load()], line) != 0) {
      if (CmdMove(command, hold)) AfterCommand(hold);
      return true;
    }
    if (const GameCommandRow *row = FindGameCommand(word)) {
      if (row->handler(command, hold)) AfterCommand(hold);
      return true;
    }
  }

  if (const CommandRow *row = FindOtherCommand(word)) {
    if (row->handler == CmdQuit) return false;
    row->handler(command);
    fflush(stdout);
    return true;
  }

  // The line keeps its line end, so an empty line follows the message.
  ReportError("unknown command", line);
  return true;
}

void StartCommandLoop() {
  fflush(stdout);
  setvbuf(stdout, nullptr, _IONBF, 0);
  signal(SIGINT, SIG_IGN);
  signal(SIGTERM, SIG_IGN);

  NewGame();
  ResetProtocolState();
  Print("\n");
}

void CommandLoop(const char *firstLine) {
  if (firstLine && !ExecuteLine(firstLine)) return;
  std::string line;
  while (NextCommandLine(stdin, line, ReportLineTooLong)) {
    if (!ExecuteLine(line.c_str())) break;
  }
}
