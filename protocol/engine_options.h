// The engine's options: one table of rows, each naming the option for the
// command line, XBoard's "option" command and UCI's "setoption", with its
// type, range, help line and the one action that sets it.
//
// Every front end reads a value through ReadOptionValue and applies it
// through ApplyOption; the action validates, changes the setting (it is the
// only writer of its Settings field) and reports through the OptionContext,
// which each front end renders its own way: "Error (...)" lines on the command
// line and in XBoard, "info string" lines in UCI. A new option is one row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// What kind of value an option takes.
enum OptionKind : uint8_t {
  OptionSpin,    // a whole number within min .. max
  OptionCheck,   // true or false (also 1 or 0, as XBoard sends them)
  OptionString,  // any text ("<empty>" in UCI for the empty text)
  OptionFile,    // a file name (a string; XBoard offers a file chooser)
  OptionCombo,   // one word of choices
  OptionButton,  // no value: pressing it acts
};

// A value read for its option's kind.
struct OptionValue {
  std::string text;    // string, file and combo options
  int64_t number = 0;  // spin options
  bool flag = false;   // check options
};

// Why an option was refused.
enum OptionRefusal : uint8_t {
  RefusedNothing = 0,
  RefusedMissing,   // no value given
  RefusedBadValue,  // a value the option's kind or range does not allow
  RefusedBusy,      // a search is running and the option changes what it reads
  RefusedFailed,    // the value is well formed but could not be applied
};

// The front end's side of applying an option.
struct OptionContext {
  // Command line: values are recorded and the tables, tablebases and the
  // transposition table are set up afterwards, in start-up's order.
  bool startUp = false;
  // A search the front end has started is running (UCI: a "go" is out).
  bool searching = false;
  // A line for the user (no line end); null: said nowhere.
  void (*note)(const char *text) = nullptr;
  // The Syzygy loader's lines (each with its line end); null: standard output.
  void (*syzygyNote)(const char *text) = nullptr;
  // How this front end empties the search memory; null: at once.
  void (*clearTables)() = nullptr;
  // Set on refusal: why, for the front end to render.
  OptionRefusal refusal = RefusedNothing;
  std::string reason;
};

struct OptionRow {
  // Command-line names ("hash" for -hash, /hash and --hash=...), at most
  // three, the first being the one the help shows first; null-ended.
  const char *switches[4];
  const char *xboardName;  // name in "feature option" and "option", or null
  const char *uciName;     // name in the "uci" answer and "setoption", or null
  OptionKind kind;
  int32_t min, max;          // spin options
  const char *choices;       // combo options: the words, blank-separated
  bool idleOnly;             // refused while a search runs
  std::string (*current)();  // the current value as text (null for buttons)
  bool (*apply)(const OptionValue &value, OptionContext &context);
  const char *argument;  // the command-line help's argument, "<megabytes>"
  const char *help;      // one line for the command-line help
};

// The table, and its row count.
extern const OptionRow EngineOptions[];
extern const size_t EngineOptionCount;

// The rows for a range loop: for (const OptionRow &row : AllOptions).
struct OptionTableRange {
  const OptionRow *begin() const { return EngineOptions; }
  const OptionRow *end() const { return EngineOptions + EngineOptionCount; }
};
constexpr OptionTableRange AllOptions{};

// The row of a command-line name (exact), an XBoard name (exact) or a UCI
// name (any case); null when there is none.
const OptionRow *FindSwitchOption(const std::string &name);
const OptionRow *FindXboardOption(const std::string &name);
const OptionRow *FindUciOption(const std::string &name);

// "a whole number from 1 to 4095", "true or false", ...: what the row takes.
std::string OptionTakes(const OptionRow &row);

// Reads text (given: a value was there at all) for the row's kind; false with
// the refusal in context.
bool ReadOptionValue(const OptionRow &row, bool given, const std::string &text, OptionValue *value,
                     OptionContext &context);

// Reads and applies: the idle rule, the value, then the row's action. False
// with the refusal in context.
bool ApplyOption(const OptionRow &row, bool given, const std::string &text, OptionContext &context);

// The rule for options that replace what a search reads (the table, the
// tablebases): refused while the front end's search runs; otherwise waits for
// a search thread still finishing its move. False with the refusal in context.
bool TablesMayBeReplaced(OptionContext &context);

// Loads the Gaviota tablebases of Settings.tablebasePath with its cache and
// tells note (when not null) what was found. An empty path detaches them,
// except at start-up, where there is nothing to detach.
void LoadGaviotaTables(void (*note)(const char *text), bool startUp);

// Strength levels: Skill Level 0 .. MaxSkillLevel (full strength), or with
// UCI_LimitStrength a rating MinStrengthElo .. MaxStrengthElo read as a level
// on the same scale. Below full strength each level has a node budget for
// every move and an evaluation offset of StrengthNoiseStep centipawns per
// level below the full one (EvaluationNoise).
constexpr int32_t MaxSkillLevel = 20;
constexpr int32_t MinStrengthElo = 1000;
constexpr int32_t MaxStrengthElo = 2400;
constexpr int32_t StrengthNoiseStep = 8;

// The level in force (MaxSkillLevel: full strength).
int32_t StrengthLevel();

// The node limit of a search for a move at the level in force: nodes (0 for
// none) at full strength, else the level's budget or nodes when that is less.
uint64_t StrengthNodeLimit(uint64_t nodes);

// The most megabytes the transposition table may be given: the setting is a
// 32-bit byte count, and a 32-bit process cannot have a block of 2 GB or more
// (the C library refuses any allocation over PTRDIFF_MAX).
constexpr int32_t MaxHashMegabytes = sizeof(void *) == 4 ? 2047 : 4095;
