// The XBoard front end of the option table ("option" and the "feature
// option" lines) and the commands behind the optional protocol features the
// engine declares: "memory" (feature memory=1), "cores" (smp=1), "egtpath"
// (egt=...) and "nps" (nps=1).
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "base/output.h"
#include "base/settings.h"
#include "base/text.h"
#include "console/console.h"
#include "game/game.h"
#include "protocol/engine_options.h"
#include "protocol/xboard/command_loop.h"
#include "protocol/xboard/xboard.h"
#include "search/hash.h"
#include "search/search.h"

namespace {

// The option actions' notes go to the log.
void LogNote(const char *text) { LogPrint(LogEvents, "%s\n", text); }

OptionContext XboardContext() {
  OptionContext context;
  context.searching = Search.running.load();
  context.note = LogNote;
  context.clearTables = ClearTablesWhenIdle;  // xboard.cpp
  return context;
}

// A refusal as XBoard's error line for the command line.
void ReportRefusal(const OptionContext &context, const char *line) {
  switch (context.refusal) {
    case RefusedMissing:
      ReportError("missing parameter", line);
      break;
    case RefusedBadValue:
      ReportError("bad argument", line);
      break;
    case RefusedBusy:
      ReportError("command not legal now", line);
      break;
    default:
      ReportError(context.reason.c_str(), line);
      break;
  }
}

// The text after the command word, without blanks at either end.
std::string Argument(const CommandLine &command) { return TrimBlanks(command.rest); }

// "egtpath gaviota PATH": the same as "-egtb PATH" at start-up, the tables
// loaded (or loaded again) from PATH.
void LoadGaviotaPath(const char *path, const char *line) {
  OptionContext context = XboardContext();
  if (!ApplyOption(*FindUciOption("GaviotaTbPath"), true, path, context)) {
    ReportRefusal(context, line);
  }
}

// "egtpath syzygy PATH": the same as "-syzygy PATH" at start-up.
void LoadSyzygyPath(const char *path, const char *line) {
  OptionContext context = XboardContext();
  if (!ApplyOption(*FindUciOption("SyzygyPath"), true, path, context)) {
    ReportRefusal(context, line);
  }
}

// The endgame-table kinds of "egtpath <kind> <path>"; "feature egt" lists
// them in this order. A new kind is one row.
struct EgtKindRow {
  const char *kind;
  void (*load)(const char *path, const char *line);
};
const EgtKindRow EgtKinds[] = {
    {"gaviota", LoadGaviotaPath},
    {"syzygy", LoadSyzygyPath},
};

}  // namespace

std::string OptionFeatures() {
  std::string lines;
  for (const OptionRow &row : AllOptions) {
    if (!row.xboardName) continue;
    std::string option = row.xboardName;
    switch (row.kind) {
      case OptionButton:
        option += " -button";
        break;
      case OptionCheck:
        option += std::string(" -check ") + (row.current() == "true" ? "1" : "0");
        break;
      case OptionSpin:
        option += " -spin " + row.current() + " " + std::to_string(row.min) + " " +
                  std::to_string(row.max);
        break;
      case OptionString:
        option += " -string " + row.current();
        break;
      case OptionFile:
        option += " -file " + row.current();
        break;
      case OptionCombo: {
        option += " -combo";
        const std::string words = row.choices, current = row.current();
        for (size_t at = 0; at < words.size();) {
          size_t blank = words.find(' ', at);
          if (blank == std::string::npos) blank = words.size();
          const std::string word = words.substr(at, blank - at);
          option += (at == 0 ? " " : " /// ") + std::string(word == current ? "*" : "") + word;
          at = blank + 1;
        }
        break;
      }
    }
    lines += "feature option=\"" + option + "\"\n";
  }
  return lines;
}

void CmdOption(const CommandLine &command) {
  char text[CommandLineSize];
  if (sscanf(command.rest, "%2047[^\n]", text) != 1) text[0] = '\0';
  LogPrint(LogTrace, "got engine option:%s\n", text);
  // "NAME=VALUE", or "NAME" alone for a button (or an empty value).
  std::string setting = text;
  while (!setting.empty() && setting.back() == '\r') setting.pop_back();
  const size_t separator = setting.find('=');
  const std::string name = setting.substr(0, separator);
  const std::string value = separator == std::string::npos ? "" : setting.substr(separator + 1);
  const OptionRow *row = FindXboardOption(name);
  // An option this engine never offered is only logged.
  if (!row) return;
  OptionContext context = XboardContext();
  if (!ApplyOption(*row, separator != std::string::npos, value, context)) {
    ReportRefusal(context, command.text);
  }
}

std::string EgtFeatureList() {
  std::string list;
  for (const EgtKindRow &row : EgtKinds) {
    if (!list.empty()) list += ',';
    list += row.kind;
  }
  return list;
}

void CmdMemory(const CommandLine &command) {
  // Megabytes for the table: the rules and messages of "hash <n>" (whose
  // unit is megabytes when none is given).
  CmdHash(command);
}

void CmdCores(const CommandLine &command) {
  // The count is read when a search starts, so a running search (XBoard
  // sends "cores" whenever the user changes it) goes on as it is.
  const std::string value = Argument(command);
  OptionContext context = XboardContext();
  context.searching = false;
  if (!ApplyOption(*FindUciOption("Threads"), !value.empty(), value, context)) {
    ReportRefusal(context, command.text);
  }
}

void CmdEgtPath(const CommandLine &command) {
  char kind[CommandLineSize] = "";
  int skip = 0;
  if (sscanf(command.rest, "%2047s %n", kind, &skip) != 1 || skip == 0) {
    ReportError("missing parameter", command.text);
    return;
  }
  // The path is the rest of the line, without its line end.
  std::string path = command.rest + skip;
  while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
  for (const EgtKindRow &row : EgtKinds) {
    if (strcmp(row.kind, kind) != 0) continue;
    if (path.empty()) {
      ReportError("missing parameter", command.text);
      return;
    }
    row.load(path.c_str(), command.text);
    return;
  }
  ReportError("bad argument", command.text);
}

void CmdNps(const CommandLine &command) {
  int64_t n = 0;
  switch (ReadWholeNumber(Argument(command).c_str(), 0, UINT32_MAX, &n)) {
    case NumberOk:
      break;
    case NumberMissing:
      ReportError("missing parameter", command.text);
      return;
    default:
      ReportError("bad argument", command.text);
      return;
  }
  std::lock_guard<std::recursive_mutex> hold(GameLock);
  XboardClock.nps = static_cast<uint32_t>(n);
}
