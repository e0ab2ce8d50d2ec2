// The UCI options: the option table's rows that have a UCI name, their lines
// in the "uci" answer, and "setoption name <name> [value <value>]" (names in
// any case). A refused value is answered with an "info string" giving the
// reason, and the option keeps its value. An option that changes what a
// search reads (the table, the tablebases, the thread count) is refused while
// a go is out.
#include <cstring>
#include <string>

#include "base/output.h"
#include "base/text.h"
#include "protocol/engine_options.h"
#include "protocol/uci/uci.h"

namespace {

// Info strings for the option actions' notes and the Syzygy loader's lines
// (each a whole line with its line end).
void UciNote(const char *text) { UciInfo("%s", text); }
void SyzygyInfo(const char *text) {
  std::string line = text;
  while (!line.empty() && line.back() == '\n') line.pop_back();
  UciInfo("%s", line.c_str());
}

}  // namespace

void PrintUciOptions() {
  for (const OptionRow &row : AllOptions) {
    if (!row.uciName) continue;
    std::string line = std::string("option name ") + row.uciName;
    switch (row.kind) {
      case OptionSpin:
        line += " type spin default " + row.current() + " min " + std::to_string(row.min) +
                " max " + std::to_string(row.max);
        break;
      case OptionCheck:
        line += " type check default " + row.current();
        break;
      case OptionString:
      case OptionFile: {
        const std::string value = row.current();
        line += " type string default " + (value.empty() ? std::string("<empty>") : value);
        break;
      }
      case OptionCombo: {
        line += " type combo default " + row.current();
        const std::string words = row.choices;
        for (size_t at = 0; at < words.size();) {
          size_t blank = words.find(' ', at);
          if (blank == std::string::npos) blank = words.size();
          line += " var " + words.substr(at, blank - at);
          at = blank + 1;
        }
        break;
      }
      case OptionButton:
        line += " type button";
        break;
    }
    Print("%s\n", line.c_str());
  }
}

bool CmdUciSetOption(const CommandLine &command) {
  // "name", the name's words up to "value", then the value as written (its
  // inner blanks kept).
  const char *p = command.rest;
  std::string name, text;
  bool sawName = false, given = false;
  for (;;) {
    while (*p && IsBlank(*p)) p++;
    if (!*p) break;
    const char *start = p;
    while (*p && !IsBlank(*p)) p++;
    const std::string word(start, static_cast<size_t>(p - start));
    if (!sawName) {
      if (word != "name") break;
      sawName = true;
    } else if (word == "value") {
      given = true;
      while (*p && IsBlank(*p)) p++;
      const char *end = p + strlen(p);
      while (end > p && IsBlank(end[-1])) end--;
      text.assign(p, static_cast<size_t>(end - p));
      break;
    } else {
      if (!name.empty()) name += ' ';
      name += word;
    }
  }
  if (!sawName || name.empty()) {
    UciInfo("setoption: name <option> [value <value>] expected");
    return true;
  }
  const OptionRow *option = FindUciOption(name);
  if (!option) {
    UciInfo("setoption: no option named %s", name.c_str());
    return true;
  }
  OptionContext context;
  context.searching = UciSession.searching.load();
  context.note = UciNote;
  context.syzygyNote = SyzygyInfo;
  if (ApplyOption(*option, given, text, context)) return true;
  UciInfo("setoption %s refused: %s", option->uciName, context.reason.c_str());
  return true;
}
