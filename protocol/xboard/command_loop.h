// The command loop: reads standard input line by line and hands each line to
// the handler its command word names.
#pragma once

#include <cstddef>

#include "base/command_line.h"
#include "game/game.h"
#include "protocol/line_reader.h"

// Every handler gets the line parsed once; its text is the whole line as
// read, line end included.
typedef void (*CommandHandler)(const CommandLine &command);

// A game command: runs with the loop's hold on GameLock and returns whether
// AfterCommand follows.
typedef bool (*GameCommandHandler)(const CommandLine &command, GameHold &hold);

struct GameCommandRow {
  const char *word;
  GameCommandHandler handler;
};

struct CommandRow {
  const char *word;
  CommandHandler handler;
};

// The command tables, each ended by a row whose word is null. GameCommands
// are tried in table order under GameLock; OtherCommands are matched by
// exact word and run without GameLock.
extern const GameCommandRow GameCommands[];
extern const CommandRow OtherCommands[];

// The row of a command word, or null.
const GameCommandRow *FindGameCommand(const char *word);
const CommandRow *FindOtherCommand(const char *word);

// "quit": its row in the table; the loop leaves when it meets it.
void CmdQuit(const CommandLine &command);

// Handles one line exactly as the loop does (log line, GameCommands,
// OtherCommands, unknown command). Returns false when the line was "quit".
bool ExecuteLine(const char *line);

// Sets up the game (standard output unbuffered; SIGINT and SIGTERM ignored)
// and prints the loop's empty line.
void StartCommandLoop();
// Handles firstLine (unless null), already read by the caller, then every
// line of standard input until "quit" or its end. A line longer than
// InputLineLimit is dropped whole with ReportLineTooLong.
void CommandLoop(const char *firstLine);
