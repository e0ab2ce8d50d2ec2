#include "app/options.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/output.h"
#include "base/text.h"
#include "protocol/engine_options.h"

bool IsHelpWord(const char *argument) {
  static const char *const words[] = {"--h", "--help", "-h", "-help", "/h", "/help", "h", "help"};
  for (const char *word : words) {
    if (strcmp(argument, word) == 0) return true;
  }
  return false;
}

namespace {

// text in lines of at most 79 columns, each indented by five blanks.
std::string Wrapped(const std::string &text) {
  std::string lines, line;
  size_t at = 0;
  while (at < text.size()) {
    size_t blank = text.find(' ', at);
    if (blank == std::string::npos) blank = text.size();
    const std::string word = text.substr(at, blank - at);
    if (!line.empty() && 5 + line.size() + 1 + word.size() > 79) {
      lines += "     " + line + "\n";
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
    at = blank + 1;
  }
  if (!line.empty()) lines += "     " + line + "\n";
  return lines;
}

}  // namespace

void PrintHelp() {
  printf(
      "\n"
      "Book-Making Options\n"
      "-------------------\n"
      "kelvo makebook <name> <plies> <games> <razor %%> <pgnFile1> <pgnFile2> ... <pgnFileN>\n"
      "     <name>      - name/location of the book file\n"
      "     <plies>     - how many plies to use in the book\n"
      "     <games>     - keep only positions reached in at least <games> of the games\n"
      "                   (a minimum per position, not the number of games to read)\n"
      "     <razor %%>   - positions that score below razor%% will get pruned\n"
      "     <pgnFileX>  - the locations of the pgn files to use\n"
      "\n"
      "Example: kelvo makebook \"kelvo books/grand.book\" 60 20 35.5 pgns/Massive.pgn\n"
      "\n"
      "Game Annotation\n"
      "---------------\n"
      "kelvo annotate <games.pgn> [--time S | --depth D] [--marks win|cp]\n"
      "               [--out FILE] [--html FILE] [--jsonl FILE] [--jobs N] [--hash MB]\n"
      "               [--shard K/N]\n"
      "     Searches every position of the games (1 s each unless --time or --depth\n"
      "     says otherwise) and writes them back with a score after every move and\n"
      "     ?!, ? or ?? with the engine's line where a move drops the player's winning\n"
      "     chances by 10, 20 or 30 points. Default output: <games>.annotated.pgn.\n"
      "     \"kelvo annotate --help\" tells more.\n"
      "\n");
  printf(
      "Engine Options\n"
      "--------------\n"
      "Both - and / start an option.\n"
      "-h, -help\n"
      "     Show the command-line help.  This will only work by itself.\n");
  for (const OptionRow &row : AllOptions) {
    if (!row.switches[0]) continue;
    std::string names;
    for (const char *const *name = row.switches; *name; name++) {
      if (!names.empty()) names += ", ";
      names += std::string("-") + *name;
      if (row.argument) names += std::string(" ") + row.argument;
    }
    std::string help = row.help;
    help[0] = static_cast<char>(toupper(static_cast<unsigned char>(help[0])));
    if (row.kind == OptionSpin) {
      help += " (" + std::to_string(row.min) + " to " + std::to_string(row.max) + ")";
    }
    std::string value = row.current();
    if (row.kind == OptionCheck) value = value == "true" ? "on" : "off";
    if (value.empty()) value = "none";
    printf("%s\n%s     Default: %s\n", names.c_str(), Wrapped(help + ".").c_str(), value.c_str());
  }
}

namespace {

// The option actions' notes at start-up go to the log.
void LogNote(const char *text) { LogPrint(LogEvents, "%s\n", text); }

}  // namespace

namespace {

// A long option's name as a UCI name: '-' and '_' read as blanks
// ("move-overhead" is "Move Overhead", "uci_elo" is "UCI_Elo").
const OptionRow *FindLongOption(const std::string &name) {
  if (const OptionRow *row = FindSwitchOption(name)) return row;
  std::string spaced = LowerCase(name);
  for (char &c : spaced)
    if (c == '-' || c == '_') c = ' ';
  for (const OptionRow &row : AllOptions) {
    if (!row.uciName) continue;
    std::string uci = LowerCase(row.uciName);
    for (char &c : uci)
      if (c == '_') c = ' ';
    if (uci == spaced) return &row;
  }
  return nullptr;
}

// "--name=value", "--name value" or, for a check option, "--name" alone:
// returns the arguments used (0 after reporting "missing argument", which
// ends the reading).
int ReadLongOption(int argc, char **argv, int i) {
  const std::string argument = argv[i];
  const size_t separator = argument.find('=');
  const std::string name =
      argument.substr(2, separator == std::string::npos ? std::string::npos : separator - 2);
  const OptionRow *row = FindLongOption(name);
  if (!row) {
    ReportError("unknown switch", argument.c_str());
    return 1;
  }
  std::string value;
  int used = 1;
  if (separator != std::string::npos) {
    value = argument.substr(separator + 1);
  } else if (row->kind == OptionCheck) {
    value = "true";
  } else if (i + 1 < argc) {
    value = argv[i + 1];
    used = 2;
  } else {
    ReportError("missing argument", argument.c_str());
    return 0;
  }
  OptionContext context;
  context.startUp = true;
  context.note = LogNote;
  if (ApplyOption(*row, true, value, context)) return used;
  const std::string shown = used == 2 ? argument + " " + value : argument;
  ReportError(context.refusal == RefusedFailed ? context.reason.c_str() : "bad argument",
              shown.c_str());
  return used;
}

}  // namespace

void ReadOptions(int argc, char **argv, int first) {
  int i = first;
  while (i < argc) {
    const char *argument = argv[i];
    if (argument[0] != '-' && argument[0] != '/') {
      ReportError("misplaced command-line option", argument);
      i++;
      continue;
    }
    if (argument[0] == '-' && argument[1] == '-') {
      const int used = ReadLongOption(argc, argv, i);
      if (used == 0) return;
      i += used;
      continue;
    }
    const char *name = argument + 1;
    const OptionRow *row = FindSwitchOption(name);
    if (!row) {
      ReportError("unknown switch", argument);
      i++;
      continue;
    }
    OptionContext context;
    context.startUp = true;
    context.note = LogNote;
    if (row->kind == OptionCheck) {
      // A switch of its own: it turns its option on.
      if (!ApplyOption(*row, true, "true", context)) ReportError(context.reason.c_str(), argument);
      i++;
      continue;
    }
    if (i + 1 >= argc) {
      ReportError("missing argument", argument);
      return;
    }
    const std::string value = argv[i + 1];
    if (ApplyOption(*row, true, value, context)) {
      i += 2;
    } else if (context.refusal == RefusedFailed) {
      ReportError(context.reason.c_str(), (std::string(argument) + " " + value).c_str());
      i += 2;
    } else {
      // The refused value is looked at again as an argument of its own.
      ReportError("bad argument", argument);
      i++;
    }
  }
}
