// The UCI options: THE OPTION TABLE, its lines in the "uci" answer, and
// "setoption name <name> [value <value>]" (names in any case). A refused
// value is answered with an "info string" giving the reason, and the option
// keeps its value. An option that changes what a search reads (the table,
// the tablebases, the thread count) is refused while a go is out.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "base/output.h"
#include "base/settings.h"
#include "egtb/egtb.h"
#include "egtb/syzygy.h"
#include "game/game.h"
#include "protocol/uci/uci.h"
#include "search/hash.h"
#include "search/search.h"

namespace {

enum OptionType { SpinOption, CheckOption, StringOption, ButtonOption, ComboOption };

// A value as setoption read it for its option's type.
struct OptionValue {
  std::string text;    // string options
  int32_t number = 0;  // spin options
  bool flag = false;   // check options
};

constexpr uint32_t Megabyte = 1048576;

// --- Current values ---------------------------------------------------------

std::string Number(int64_t n) { return std::to_string(n); }
std::string Flag(bool b) { return b ? "true" : "false"; }

std::string HashValue() { return Number(Settings.hashBytes / Megabyte); }
std::string ThreadsValue() { return Number(Settings.threads); }
std::string PonderValue() { return Flag(UciSession.ponder.load()); }
std::string OwnBookValue() {
  std::lock_guard<std::recursive_mutex> hold(GameLock);
  return Flag(UciSession.ownBook);
}
std::string BookFileValue() {
  std::lock_guard<std::recursive_mutex> hold(GameLock);
  return Settings.bookFile;
}
std::string TablebasePathValue() { return Settings.tablebasePath; }
std::string SyzygyPathValue() { return Settings.syzygyPath; }
std::string TablebaseCacheValue() { return Number(Settings.tablebaseCacheBytes / Megabyte); }
std::string LogValue() { return Flag(LogFile.stream.load() != nullptr); }
std::string ProfileValue() { return ProfileNames[Settings.profile.load()]; }

// --- Changes ----------------------------------------------------------------

bool ApplyHash(const OptionValue &value, std::string *reason) {
  // The tail of a search that has given its bestmove may still read the table.
  StopSearch();
  const uint32_t bytes = static_cast<uint32_t>(value.number) * Megabyte;
  if (!AllocateHash(bytes)) {
    AllocateHash(Settings.hashBytes);
    *reason = "could not allocate " + Number(value.number) + " MB";
    return false;
  }
  Settings.hashBytes = bytes;
  return true;
}

bool ApplyThreads(const OptionValue &value, std::string *) {
  Settings.threads = value.number;
  return true;
}

bool ApplyPonder(const OptionValue &value, std::string *) {
  UciSession.ponder = value.flag;
  return true;
}

bool ApplyOwnBook(const OptionValue &value, std::string *) {
  std::lock_guard<std::recursive_mutex> hold(GameLock);
  UciSession.ownBook = value.flag;
  return true;
}

bool ApplyBookFile(const OptionValue &value, std::string *reason) {
  // An empty name means no book.
  if (!value.text.empty()) {
    FILE *file = fopen(value.text.c_str(), "rb");
    if (!file) {
      *reason = "cannot open " + value.text;
      return false;
    }
    fclose(file);
  }
  std::lock_guard<std::recursive_mutex> hold(GameLock);
  Settings.bookFile = value.text;
  return true;
}

bool ApplyTablebasePath(const OptionValue &value, std::string *) {
  StopSearch();
  Settings.tablebasePath = value.text;
  if (value.text.empty()) {
    CloseTablebases();
    UciInfo("Gaviota tablebases detached");
    return true;
  }
  const int32_t men = InitTablebases(value.text.c_str(), Settings.tablebaseCacheBytes);
  if (men > 0) {
    UciInfo("Detected %d-man Gaviota tablebases", men);
  } else {
    UciInfo("Detected no Gaviota tablebases in %s", value.text.c_str());
  }
  return true;
}

// The Syzygy loader's messages, each a whole line, as info strings.
void SyzygyInfo(const char *text) {
  std::string line = text;
  while (!line.empty() && line.back() == '\n') line.pop_back();
  UciInfo("%s", line.c_str());
}

bool ApplySyzygyPath(const OptionValue &value, std::string *) {
  StopSearch();
  Settings.syzygyPath = value.text;
  if (value.text.empty()) {
    CloseSyzygy();
    UciInfo("Syzygy tablebases detached");
    return true;
  }
  LoadSyzygy(value.text.c_str(), SyzygyInfo);
  return true;
}

bool ApplyTablebaseCache(const OptionValue &value, std::string *) {
  Settings.tablebaseCacheBytes = static_cast<uint32_t>(value.number) * Megabyte;
  if (Tablebases.sizeLimit > 0) {
    StopSearch();
    InitTablebases(Settings.tablebasePath.c_str(), Settings.tablebaseCacheBytes);
  }
  return true;
}

bool ApplyClearHash(const OptionValue &, std::string *) {
  // History, killers and the table, as the XBoard "ResetHash" option does.
  ResetSearchMemory();
  return true;
}

bool ApplyLog(const OptionValue &value, std::string *reason) {
  if (!value.flag) {
    CloseLog();
    return true;
  }
  if (LogFile.stream.load()) return true;
  OpenLog();
  if (LogFile.stream.load()) return true;
  *reason = "cannot create the log file";
  return false;
}

bool ApplyProfile(const OptionValue &value, std::string *reason) {
  const int32_t profile = ProfileFromName(value.text.c_str());
  if (profile < 0) {
    *reason = "no profile named " + value.text;
    return false;
  }
  Settings.profile = profile;
  return true;
}

struct UciOptionRow {
  const char *name;
  OptionType type;
  int32_t min, max;          // spin options
  bool idleOnly;             // refused while a go is out
  std::string (*current)();  // the value the "uci" answer gives as default
  bool (*apply)(const OptionValue &value, std::string *reason);
};

const UciOptionRow UciOptions[] = {
    {"Hash", SpinOption, 1, 4095, true, HashValue, ApplyHash},
    {"Threads", SpinOption, 1, MaxThreads, true, ThreadsValue, ApplyThreads},
    {"Ponder", CheckOption, 0, 0, false, PonderValue, ApplyPonder},
    {"OwnBook", CheckOption, 0, 0, false, OwnBookValue, ApplyOwnBook},
    {"BookFile", StringOption, 0, 0, false, BookFileValue, ApplyBookFile},
    {"GaviotaTbPath", StringOption, 0, 0, true, TablebasePathValue, ApplyTablebasePath},
    {"GaviotaTbCache", SpinOption, 1, 4095, true, TablebaseCacheValue, ApplyTablebaseCache},
    {"SyzygyPath", StringOption, 0, 0, true, SyzygyPathValue, ApplySyzygyPath},
    {"Clear Hash", ButtonOption, 0, 0, true, nullptr, ApplyClearHash},
    {"Log", CheckOption, 0, 0, false, LogValue, ApplyLog},
    {"Profile", ComboOption, 0, 0, true, ProfileValue, ApplyProfile},
    {nullptr, SpinOption, 0, 0, false, nullptr, nullptr},
};

std::string Lower(const std::string &text) {
  std::string lower = text;
  for (char &c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return lower;
}

const UciOptionRow *FindUciOption(const std::string &name) {
  const std::string wanted = Lower(name);
  for (const UciOptionRow *row = UciOptions; row->name; row++) {
    if (Lower(row->name) == wanted) return row;
  }
  return nullptr;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Reads the value text for the option's type; false with the reason.
bool ReadValue(const UciOptionRow &option, bool given, const std::string &text, OptionValue *value,
               std::string *reason) {
  switch (option.type) {
    case ButtonOption:
      return true;
    case ComboOption:
      value->text = text;
      if (given) return true;
      *reason = "no value";
      return false;
    case StringOption:
      // "<empty>" stands for the empty string, as interfaces write it.
      value->text = !given || text == "<empty>" ? "" : text;
      return true;
    case CheckOption: {
      const std::string lower = Lower(text);
      if (given && (lower == "true" || lower == "false")) {
        value->flag = lower == "true";
        return true;
      }
      *reason = given ? "value " + text + " is not true or false" : "no value (true or false)";
      return false;
    }
    case SpinOption: {
      char *end = nullptr;
      errno = 0;
      const long long n = given ? strtoll(text.c_str(), &end, 10) : 0;
      if (given && !text.empty() && errno == 0 && *end == '\0' && n >= option.min &&
          n <= option.max) {
        value->number = static_cast<int32_t>(n);
        return true;
      }
      const std::string range =
          "a whole number from " + Number(option.min) + " to " + Number(option.max);
      *reason = given ? "value " + text + " is not " + range : "no value (" + range + ")";
      return false;
    }
  }
  return false;
}

}  // namespace

void PrintUciOptions() {
  for (const UciOptionRow *row = UciOptions; row->name; row++) {
    std::string line = std::string("option name ") + row->name;
    switch (row->type) {
      case SpinOption:
        line += " type spin default " + row->current() + " min " + Number(row->min) + " max " +
                Number(row->max);
        break;
      case CheckOption:
        line += " type check default " + row->current();
        break;
      case StringOption: {
        const std::string value = row->current();
        line += " type string default " + (value.empty() ? std::string("<empty>") : value);
        break;
      }
      case ButtonOption:
        line += " type button";
        break;
      case ComboOption:
        // Profile is the one combo option: its values are the profile names.
        line += " type combo default " + row->current();
        for (const char *name : ProfileNames) line += std::string(" var ") + name;
        break;
    }
    Print("%s\n", line.c_str());
  }
}

bool CmdUciSetOption(const char *arguments) {
  // "name", the name's words up to "value", then the value as written (its
  // inner blanks kept).
  const char *p = arguments;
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
  const UciOptionRow *option = FindUciOption(name);
  if (!option) {
    UciInfo("setoption: no option named %s", name.c_str());
    return true;
  }
  OptionValue value;
  std::string reason;
  if (option->idleOnly && UciSession.searching.load()) {
    reason = "a search is running";
  } else if (ReadValue(*option, given, text, &value, &reason) && option->apply(value, &reason)) {
    return true;
  }
  UciInfo("setoption %s refused: %s", option->name, reason.c_str());
  return true;
}
