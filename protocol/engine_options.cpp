/*
 * Turns the text given for an option into a typed value and hands it to that option's action,
 * which stores it in Settings or another global and, where needed, reloads tables, opens the log
 * or recomputes the strength offset. ApplyOption is the path in: the idle rule first, then
 * ReadOptionValue, then the row's apply, and a step that refuses leaves its reason in the context
 * through Refuse. At start-up the hash and tablebase actions only record their values; later they
 * ask TablesMayBeReplaced before they touch what a search reads. The functions of the current
 * column go the other way and give the state as text. The strength level is derived on demand by
 * StrengthLevel, and both the evaluation offset and StrengthNodeLimit follow from it.
 */
#include "protocol/engine_options.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/output.h"
#include "base/settings.h"
#include "base/text.h"
#include "board/notation.h"
#include "book/probe.h"
#include "egtb/egtb.h"
#include "egtb/syzygy.h"
#include "eval/eval.h"
#include "game/game.h"
#include "search/hash.h"
#include "search/search.h"
#include "search/threads.h"

namespace {

// Unsigned 32-bit on purpose of the byte counts below: 4095 MB is 4293918720 bytes and still fits,
// while 4096 MB would wrap to 0. The upper limits in the option rows keep every product in range.
constexpr uint32_t Megabyte = 1048576;

void Note(const OptionContext &context, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
void Note(const OptionContext &context, const char *format, ...) {
  // Without a receiver there is nothing to format, so the actions may call this unconditionally.
  if (!context.note) return;
  char text[4200];
  va_list args;
  va_start(args, format);
  // vsnprintf cuts a longer text at the buffer's end and still terminates it.
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  context.note(text);
}

// The result is always false, so that an action can record its refusal and leave in one return
// statement.
bool Refuse(OptionContext &context, OptionRefusal refusal, const std::string &reason) {
  context.refusal = refusal;
  context.reason = reason;
  return false;
}

std::string Number(int64_t n) { return std::to_string(n); }
std::string Flag(bool b) { return b ? "true" : "false"; }

// --- Current values ---------------------------------------------------------

std::string HashValue() { return Number(Settings.hashBytes / Megabyte); }
std::string ThreadsValue() { return Number(Settings.threads); }
std::string PonderValue() { return Flag(Settings.ponder.load()); }
std::string OwnBookValue() { return Flag(Settings.ownBook.load()); }
// Reports whether a log stream is open now, not what was asked for: after a failed open the option
// still reads false.
std::string LogValue() { return Flag(LogFile.stream.load() != nullptr); }
// The string is copied while GameLock is held, since ApplyBookFile assigns it under the same lock;
// a reader without the lock could meet a half-changed string.
std::string BookFileValue() {
  std::lock_guard<std::recursive_mutex> hold(GameLock);
  return Settings.bookFile;
}
std::string TalkValue() {
  switch (Settings.icsTalk.load()) {
    case TalkKibitz:
      return "kibitz";
    case TalkWhisper:
      return "whisper";
    case TalkNone:
      return "notalk";
    // TalkAdaptive has no case of its own and lands here, as would any value not listed above.
    default:
      return "adaptive";
  }
}
std::string NoPonderValue() { return Flag(Settings.noPonder); }
std::string GaviotaPathValue() { return Settings.tablebasePath; }
std::string GaviotaCacheValue() { return Number(Settings.tablebaseCacheBytes / Megabyte); }
std::string BitbasePathValue() { return Settings.bitbasePath; }
// This setting is kept in megabytes, so unlike the hash and Gaviota cache sizes it is shown
// without a division.
std::string BitbaseCacheValue() { return Number(Settings.bitbaseCache); }
std::string SyzygyPathValue() { return Settings.syzygyPath; }
std::string MoveOverheadValue() { return Number(Settings.moveOverheadMs.load()); }
std::string SkillValue() { return Number(Settings.skillLevel.load()); }
std::string LimitStrengthValue() { return Flag(Settings.limitStrength.load()); }
std::string EloValue() { return Number(Settings.elo.load()); }
std::string ShowWdlValue() { return Flag(Settings.showWdl.load()); }

// --- Actions ----------------------------------------------------------------

bool ApplyHash(const OptionValue &value, OptionContext &context) {
  // The row's range has been checked by ReadOptionValue, so the number is at least 1 and the
  // multiplication cannot wrap.
  const uint32_t bytes = static_cast<uint32_t>(value.number) * Megabyte;
  if (context.startUp) {
    // Start-up allocates the table once every option is read.
    Settings.hashBytes = bytes;
    return true;
  }
  // Has to come before AllocateHash, because a search may still be reading the present table.
  if (!TablesMayBeReplaced(context)) return false;
  // The old table stays in use when the new one cannot be had.
  if (!AllocateHash(bytes)) {
    return Refuse(context, RefusedFailed, "could not allocate " + Number(value.number) + " MB");
  }
  // Stored only after the allocation succeeded, so the size reported by HashValue stays that of
  // the table in use when the request is refused.
  Settings.hashBytes = bytes;
  return true;
}

// SetSearchThreads does the setting itself and answers null on success or the reason as text; that
// reason is passed on as a bad value, not as a failure.
bool ApplyThreads(const OptionValue &value, OptionContext &context) {
  const char *refused = SetSearchThreads(static_cast<int32_t>(value.number));
  return refused ? Refuse(context, RefusedBadValue, refused) : true;
}

bool ApplyPonder(const OptionValue &value, OptionContext &) {
  Settings.ponder = value.flag;
  return true;
}

bool ApplyOwnBook(const OptionValue &value, OptionContext &) {
  Settings.ownBook = value.flag;
  return true;
}

bool ApplyNoPonder(const OptionValue &value, OptionContext &) {
  Settings.noPonder = value.flag;
  return true;
}

bool ApplyClearTables(const OptionValue &, OptionContext &context) {
  // History, killers and the table: the front end's way (XBoard clears them
  // once its running search is over), or at once while no search runs.
  if (context.clearTables) {
    context.clearTables();
    return true;
  }
  if (context.searching) return Refuse(context, RefusedBusy, "a search is running");
  ClearSearchMemory();
  return true;
}

bool ApplyLog(const OptionValue &value, OptionContext &context) {
  if (!value.flag) {
    CloseLog();
    return true;
  }
  // At start-up every log switch opens the log (a second one starts the
  // page again); later an open log stays as it is.
  if (LogFile.stream.load() && !context.startUp) return true;
  OpenLog();
  // Success is judged by the stream OpenLog leaves behind, the same test LogValue uses.
  if (LogFile.stream.load()) return true;
  return Refuse(context, RefusedFailed, "cannot create the log file");
}

// The file's format is examined before anything is changed, so a refused name leaves the earlier
// book in force. The check runs outside GameLock, which is then held just for the assignment.
bool ApplyBookFile(const OptionValue &value, OptionContext &context) {
  // An empty name means no book.
  if (!value.text.empty()) {
    std::string reason;
    if (BookFileFormat(value.text.c_str(), &reason) == BookFormatNone) {
      return Refuse(context, RefusedFailed, reason);
    }
  }
  // The search thread probes the book under GameLock.
  std::lock_guard<std::recursive_mutex> hold(GameLock);
  Settings.bookFile = value.text;
  return true;
}

bool ApplyTalk(const OptionValue &value, OptionContext &) {
  static const struct {
    const char *word;
    int32_t talk;
  } words[] = {
      {"kibitz", TalkKibitz},
      {"whisper", TalkWhisper},
      {"adaptive", TalkAdaptive},
      {"notalk", TalkNone},
  };
  // The words repeat the choices of the "icstalk" row and must stay in step with them.
  // ReadOptionValue lets only those choices through; a word missing here would leave the setting
  // as it was and still be reported as applied.
  for (const auto &entry : words) {
    if (value.text == entry.word) Settings.icsTalk = entry.talk;
  }
  return true;
}

bool ApplyGaviotaPath(const OptionValue &value, OptionContext &context) {
  if (context.startUp) {
    Settings.tablebasePath = value.text;
    return true;
  }
  if (!TablesMayBeReplaced(context)) return false;
  // The path must be stored before the load, because LoadGaviotaTables takes it from Settings and
  // not from an argument. An empty path is valid and detaches the tables.
  Settings.tablebasePath = value.text;
  LoadGaviotaTables(context.note, false);
  return true;
}

bool ApplyGaviotaCache(const OptionValue &value, OptionContext &context) {
  const uint32_t bytes = static_cast<uint32_t>(value.number) * Megabyte;
  // With a size limit of 0 there is no cache to resize, so the size is only recorded; LoadGaviota
  // receives it when tables are loaded later.
  if (context.startUp || Gaviota.sizeLimit == 0) {
    Settings.tablebaseCacheBytes = bytes;
    return true;
  }
  if (!TablesMayBeReplaced(context)) return false;
  Settings.tablebaseCacheBytes = bytes;
  SetGaviotaCache(Settings.tablebaseCacheBytes);
  return true;
}

// Indexes ProfileNames directly, so Settings.profile must always hold a valid index; ApplyProfile
// keeps negative results out.
std::string ProfileValue() { return ProfileNames[Settings.profile.load()]; }

bool ApplyProfile(const OptionValue &value, OptionContext &context) {
  // The row's choices already limit the text. This second check catches a word that is listed
  // there but that ProfileFromName does not know.
  const int32_t profile = ProfileFromName(value.text.c_str());
  if (profile < 0) return Refuse(context, RefusedBadValue, "no profile named " + value.text);
  Settings.profile = profile;
  return true;
}

std::string Chess960Value() { return IsChess960() ? "true" : "false"; }

// The variant is kept in the global ChessVariant, not in Settings, and Chess960Value reads it back
// through IsChess960.
bool ApplyChess960(const OptionValue &value, OptionContext &) {
  ChessVariant = value.flag ? Chess960KingTakesRook : StandardChess;
  return true;
}

bool ApplyBitbasePath(const OptionValue &value, OptionContext &) {
  Settings.bitbasePath = value.text;
  return true;
}

bool ApplyBitbaseCache(const OptionValue &value, OptionContext &) {
  Settings.bitbaseCache = static_cast<int32_t>(value.number);
  return true;
}

bool ApplySyzygyPath(const OptionValue &value, OptionContext &context) {
  if (context.startUp) {
    Settings.syzygyPath = value.text;
    return true;
  }
  if (!TablesMayBeReplaced(context)) return false;
  Settings.syzygyPath = value.text;
  // An empty path closes the tables instead of loading from nowhere. The message goes through note
  // without a line end, while the loader's own lines go to syzygyNote.
  if (value.text.empty()) {
    CloseSyzygy();
    Note(context, "Syzygy tablebases detached");
    return true;
  }
  // The result is true whatever the loader finds; what it has to say reaches the user through
  // syzygyNote.
  LoadSyzygy(value.text.c_str(), context.syzygyNote);
  return true;
}

bool ApplyMoveOverhead(const OptionValue &value, OptionContext &) {
  Settings.moveOverheadMs = static_cast<uint32_t>(value.number);
  return true;
}

// The evaluation offset of the level now in force.
void SetStrengthNoise() {
  // A seed of the run (the standard generator is seeded from the clock), so
  // that games at a level differ from run to run.
  if (EvaluationNoise.seed.load() == 0) {
    EvaluationNoise.seed =
        (static_cast<uint64_t>(rand()) << 32 ^ static_cast<uint64_t>(rand())) | 1;
  }
  const int32_t level = StrengthLevel();
  EvaluationNoise.amplitude =
      level >= MaxSkillLevel ? 0 : StrengthNoiseStep * (MaxSkillLevel - level);
}

// The level is stored first, since SetStrengthNoise reads it back through StrengthLevel. While the
// Elo limit is on, the new level is remembered but the offset still follows the Elo.
bool ApplySkill(const OptionValue &value, OptionContext &) {
  Settings.skillLevel = static_cast<int32_t>(value.number);
  SetStrengthNoise();
  return true;
}

// Switching the limit changes which setting StrengthLevel reads, so the offset is computed anew
// although neither the level nor the Elo has changed.
bool ApplyLimitStrength(const OptionValue &value, OptionContext &) {
  Settings.limitStrength = value.flag;
  SetStrengthNoise();
  return true;
}

bool ApplyElo(const OptionValue &value, OptionContext &context) {
  Settings.elo = static_cast<int32_t>(value.number);
  // On the command line the Elo alone asks for the limit.
  if (context.startUp) Settings.limitStrength = true;
  SetStrengthNoise();
  return true;
}

std::string MultiPvValue() { return Number(Settings.multiPv.load()); }
bool ApplyMultiPv(const OptionValue &value, OptionContext &) {
  Settings.multiPv = value.number;
  return true;
}

std::string SyzygyProbeLimitValue() { return Number(Settings.syzygyProbeLimit.load()); }
bool ApplySyzygyProbeLimit(const OptionValue &value, OptionContext &) {
  Settings.syzygyProbeLimit = value.number;
  return true;
}

std::string Syzygy50MoveRuleValue() { return Flag(Settings.syzygy50MoveRule.load()); }
bool ApplySyzygy50MoveRule(const OptionValue &value, OptionContext &) {
  Settings.syzygy50MoveRule = value.flag;
  return true;
}

std::string AnalyseModeValue() { return Flag(Settings.analyseMode.load()); }
bool ApplyAnalyseMode(const OptionValue &value, OptionContext &) {
  Settings.analyseMode = value.flag;
  return true;
}

bool ApplyShowWdl(const OptionValue &value, OptionContext &) {
  Settings.showWdl = value.flag;
  return true;
}

}  // namespace

namespace {

// The rating measured for some levels (matches against Debian's engines at
// 10 s + 0.1 s a game, README "Strength levels"); the levels between them are
// read as lying on a straight line, level 0 below the measured range.
struct LevelRating {
  int32_t level, elo;
};
// Level and rating must both rise strictly from entry to entry: StrengthLevel stops at the first
// step it cannot complete and divides by the difference of neighbouring ratings. The first entry
// must be level 0, the value that function starts from.
const LevelRating MeasuredLevels[] = {
    {0, 1250}, {4, 1450}, {8, 1650}, {12, 2000}, {16, 2300}, {20, 2350},
};

}  // namespace

int32_t StrengthLevel() {
  if (!Settings.limitStrength.load()) return Settings.skillLevel.load();
  // The highest level whose rating does not exceed the one asked for.
  const int32_t elo = Settings.elo.load();
  // Ratings at or below the first entry keep this level, so the permitted 1000 to 1250 all play at
  // level 0.
  int32_t level = 0;
  for (size_t i = 1; i < sizeof MeasuredLevels / sizeof MeasuredLevels[0]; i++) {
    const LevelRating &low = MeasuredLevels[i - 1], &high = MeasuredLevels[i];
    // The whole step is covered, so its upper level is taken and the next step tried. A rating of
    // 2350 or more passes every step and ends at level 20.
    if (elo >= high.elo) {
      level = high.level;
    } else if (elo > low.elo) {
      // The integer division rounds down, which gives the highest level not above the rating. For
      // 1500, between 1450 (level 4) and 1650 (level 8), it is 4 + 50 * 4 / 200 = 5; for 1499 the
      // quotient is 196 / 200 = 0 and the level stays 4.
      level = low.level + (elo - low.elo) * (high.level - low.level) / (high.elo - low.elo);
      break;
    } else {
      // Beyond the first step this is reached only when the rating equals the lower entry, whose
      // level was taken in the round before.
      break;
    }
  }
  return level;
}

// Here 0 nodes means no limit, so it must not be compared as the smaller number. At level 1 the
// budget is 200 * 1.55 = 310: a request of 0 gives 310, one of 300 stays 300 and one of 5000
// becomes 310.
uint64_t StrengthNodeLimit(uint64_t nodes) {
  const int32_t level = StrengthLevel();
  if (level >= MaxSkillLevel) return nodes;
  // 200 nodes at level 0, about 1.55 times as many for each level above.
  double budget = 200;
  for (int32_t i = 0; i < level; i++) budget *= 1.55;
  // The budget grows as a fraction and is cut only once, at the end: level 2 has 480.5 and is
  // given 480 nodes.
  const uint64_t limit = static_cast<uint64_t>(budget);
  return nodes != 0 && nodes < limit ? nodes : limit;
}

// Rows in the order the "uci" answer and the XBoard feature block list them.
const OptionRow EngineOptions[] = {
    {{"hash"},
     nullptr,
     "Hash",
     OptionSpin,
     1,
     MaxHashMegabytes,
     nullptr,
     true,
     HashValue,
     ApplyHash,
     "<megabytes>",
     "transposition table size in megabytes"},
    {{"cores"},
     nullptr,
     "Threads",
     OptionSpin,
     1,
     MaxSearchThreads,
     nullptr,
     true,
     ThreadsValue,
     ApplyThreads,
     "<number>",
     "search threads, the main search and its helpers, more than the machine's processors "
     "accepted"},
    {{nullptr},
     nullptr,
     "Ponder",
     OptionCheck,
     0,
     0,
     nullptr,
     false,
     PonderValue,
     ApplyPonder,
     nullptr,
     "the interface lets the engine ponder: the time allotment counts on it"},
    {{nullptr},
     nullptr,
     "OwnBook",
     OptionCheck,
     0,
     0,
     nullptr,
     false,
     OwnBookValue,
     ApplyOwnBook,
     nullptr,
     "play book moves from the book file"},
    {{"book", "bk"},
     "bookfile",
     "BookFile",
     OptionFile,
     0,
     0,
     nullptr,
     false,
     BookFileValue,
     ApplyBookFile,
     "<file>",
     "the opening book file (empty: no book)"},
    {{"icstalk"},
     "icstalk",
     nullptr,
     OptionCombo,
     0,
     0,
     "kibitz whisper adaptive notalk",
     false,
     TalkValue,
     ApplyTalk,
     "<kibitz|whisper|adaptive|notalk>",
     "how analysis is told on a chess server (kibitz or whisper always, adaptive: kibitz to a "
     "computer and whisper to a person, notalk: never)"},
    {{"lousy"},
     nullptr,
     nullptr,
     OptionCheck,
     0,
     0,
     nullptr,
     false,
     NoPonderValue,
     ApplyNoPonder,
     nullptr,
     "never ponder, even when the interface asks for it"},
    {{"egtb", "NalimovPath"},
     nullptr,
     "GaviotaTbPath",
     OptionString,
     0,
     0,
     nullptr,
     true,
     GaviotaPathValue,
     ApplyGaviotaPath,
     "<paths>",
     "Gaviota tablebase directories (*.gtb.cp1 to *.gtb.cp4), separated by ';', ':' or ','"},
    {{"cache", "NalimovCache"},
     nullptr,
     "GaviotaTbCache",
     OptionSpin,
     1,
     4095,
     nullptr,
     true,
     GaviotaCacheValue,
     ApplyGaviotaCache,
     "<megabytes>",
     "Gaviota tablebase cache in megabytes"},
    {{"syzygy"},
     nullptr,
     "SyzygyPath",
     OptionString,
     0,
     0,
     nullptr,
     true,
     SyzygyPathValue,
     ApplySyzygyPath,
     "<paths>",
     "Syzygy tablebase directories (.rtbw/.rtbz), separated by ';', ':' or ','"},
    {{nullptr},
     "ResetHash",
     "Clear Hash",
     OptionButton,
     0,
     0,
     nullptr,
     false,
     nullptr,
     ApplyClearTables,
     nullptr,
     "empty the transposition table and the move-ordering memory"},
    {{"log", "l"},
     "log",
     "Log",
     OptionCheck,
     0,
     0,
     nullptr,
     false,
     LogValue,
     ApplyLog,
     nullptr,
     "write an HTML log named DDMMYY_HHMMSS_log.html in the current directory (DD=day, "
     "MM=month (01-12), YY=year, HH=hour, MM=minute, SS=second)"},
    {{"moveoverhead", "move-overhead"},
     "Move Overhead",
     "Move Overhead",
     OptionSpin,
     0,
     5000,
     nullptr,
     false,
     MoveOverheadValue,
     ApplyMoveOverhead,
     "<ms>",
     "milliseconds taken off every allotment from the clock and every fixed time a move, for "
     "the time the move needs to reach the interface"},
    {{"skill"},
     "Skill Level",
     "Skill Level",
     OptionSpin,
     0,
     MaxSkillLevel,
     nullptr,
     false,
     SkillValue,
     ApplySkill,
     "<level>",
     "playing strength, 20 full strength; below it a node budget and a scoring offset that let "
     "the engine choose among near-best moves"},
    {{nullptr},
     nullptr,
     "UCI_LimitStrength",
     OptionCheck,
     0,
     0,
     nullptr,
     false,
     LimitStrengthValue,
     ApplyLimitStrength,
     nullptr,
     "play at the strength UCI_Elo names instead of Skill Level"},
    {{"elo"},
     nullptr,
     "UCI_Elo",
     OptionSpin,
     MinStrengthElo,
     MaxStrengthElo,
     nullptr,
     false,
     EloValue,
     ApplyElo,
     "<rating>",
     "playing strength as a rating, used with UCI_LimitStrength (on the command line it turns "
     "the limit on)"},
    {{nullptr},
     "MultiPV",
     "MultiPV",
     OptionSpin,
     1,
     MaxMultiPv,
     nullptr,
     true,
     MultiPvValue,
     ApplyMultiPv,
     nullptr,
     "lines searched and shown: the best N root moves, each with its line, best first; 1 is the "
     "plain search"},
    {{nullptr},
     nullptr,
     "SyzygyProbeLimit",
     OptionSpin,
     0,
     7,
     nullptr,
     false,
     SyzygyProbeLimitValue,
     ApplySyzygyProbeLimit,
     nullptr,
     "the most men a position may have to be probed in the Syzygy tables"},
    {{nullptr},
     nullptr,
     "Syzygy50MoveRule",
     OptionCheck,
     0,
     0,
     nullptr,
     false,
     Syzygy50MoveRuleValue,
     ApplySyzygy50MoveRule,
     nullptr,
     "the Syzygy tables count the fifty-move rule (a cursed win scores as a draw)"},
    {{nullptr},
     nullptr,
     "UCI_AnalyseMode",
     OptionCheck,
     0,
     0,
     nullptr,
     false,
     AnalyseModeValue,
     ApplyAnalyseMode,
     nullptr,
     "accepted for the interfaces that send it; the search is the same in analysis and play"},
    {{nullptr},
     nullptr,
     "UCI_ShowWDL",
     OptionCheck,
     0,
     0,
     nullptr,
     false,
     ShowWdlValue,
     ApplyShowWdl,
     nullptr,
     "info lines carry wdl W D L, the chances per mille of a win, draw and loss"},
    {{nullptr},
     nullptr,
     "UCI_Chess960",
     OptionCheck,
     0,
     0,
     nullptr,
     false,
     Chess960Value,
     ApplyChess960,
     nullptr,
     "Chess960: castling written and read as the king taking its own rook, FEN castling rights "
     "on any rook files"},
    {{"profile"},
     "Profile",
     "Profile",
     OptionCombo,
     0,
     0,
     "classic modern",
     true,
     ProfileValue,
     ApplyProfile,
     "<classic|modern>",
     "the search, evaluation and time manager: classic, or the modern profile"},
    {{"degbb"},
     nullptr,
     nullptr,
     OptionString,
     0,
     0,
     nullptr,
     false,
     BitbasePathValue,
     ApplyBitbasePath,
     "<directory>",
     "directory of the bitbase library egbbso.so and its bitbases"},
    {{"dcache"},
     nullptr,
     nullptr,
     OptionSpin,
     1,
     4095,
     nullptr,
     false,
     BitbaseCacheValue,
     ApplyBitbaseCache,
     "<megabytes>",
     "bitbase cache in megabytes"},
};
// Taken from the table itself, so a new row is counted without further change; AllOptions uses it
// as the end of its range.
const size_t EngineOptionCount = sizeof EngineOptions / sizeof EngineOptions[0];

const OptionRow *FindSwitchOption(const std::string &name) {
  for (const OptionRow &row : AllOptions) {
    // Relies on the null that ends each list. A row without command-line names starts with null
    // and is passed over at once.
    for (const char *const *s = row.switches; *s; s++) {
      if (name == *s) return &row;
    }
  }
  return nullptr;
}

const OptionRow *FindXboardOption(const std::string &name) {
  for (const OptionRow &row : AllOptions) {
    // The null test comes first because comparing a std::string with a null pointer is undefined;
    // rows without an XBoard name are skipped by it.
    if (row.xboardName && name == row.xboardName) return &row;
  }
  return nullptr;
}

const OptionRow *FindUciOption(const std::string &name) {
  for (const OptionRow &row : AllOptions) {
    if (row.uciName && SameIgnoringCase(name, row.uciName)) return &row;
  }
  return nullptr;
}

std::string OptionTakes(const OptionRow &row) {
  switch (row.kind) {
    case OptionSpin:
      return "a whole number from " + Number(row.min) + " to " + Number(row.max);
    case OptionCheck:
      return "true or false";
    case OptionCombo: {
      std::string words = row.choices;
      // Turns "classic modern" into "classic, modern". The search resumes four places on, past the
      // comma, the inserted blank and two letters of the next word, so it does not find its own
      // blank again. This needs words of at least two letters.
      for (size_t at = words.find(' '); at != std::string::npos; at = words.find(' ', at + 4))
        words.replace(at, 1, ", ");
      return "one of " + words;
    }
    case OptionString:
    case OptionFile:
      return "a text";
    case OptionButton:
      return "no value";
  }
  return "";
}

// A value that fits its kind returns from inside the switch; one that does not breaks out to the
// shared refusal at the end. The value is written only on success.
bool ReadOptionValue(const OptionRow &row, bool given, const std::string &text, OptionValue *value,
                     OptionContext &context) {
  const std::string takes = OptionTakes(row);
  switch (row.kind) {
    case OptionButton:
      // Any text sent along with a button is ignored, and the value keeps its defaults.
      return true;
    case OptionString:
    case OptionFile:
      // "<empty>" stands for the empty text, as UCI interfaces write it.
      value->text = !given || text == "<empty>" ? "" : text;
      return true;
    case OptionCheck: {
      // Case does not matter for check options, so "True" passes. Combo words below are compared
      // exactly.
      const std::string lower = LowerCase(text);
      if (given && (lower == "true" || lower == "1")) {
        value->flag = true;
        return true;
      }
      if (given && (lower == "false" || lower == "0")) {
        value->flag = false;
        return true;
      }
      break;
    }
    case OptionCombo: {
      // Blanks are put around both the list and the text so that only whole words match: "class"
      // is not found in " classic modern ". Texts with a blank are turned away first, or "kibitz
      // whisper" would pass as one choice.
      const std::string words = std::string(" ") + row.choices + " ";
      if (given && !text.empty() && text.find(' ') == std::string::npos &&
          words.find(" " + text + " ") != std::string::npos) {
        value->text = text;
        return true;
      }
      break;
    }
    case OptionSpin: {
      int64_t n = 0;
      // The number must lie within the row's range and fill the text exactly: the comparison with
      // the trimmed text refuses blanks before or after it.
      if (given && ReadWholeNumber(text.c_str(), row.min, row.max, &n) == NumberOk &&
          TrimBlanks(text) == text) {
        value->number = n;
        return true;
      }
      break;
    }
  }
  // A value that was given but is empty is reported as missing, not as bad. OptionTakes supplies
  // the wording, so for a check option the reason reads "no value (true or false)".
  if (!given || text.empty()) return Refuse(context, RefusedMissing, "no value (" + takes + ")");
  return Refuse(context, RefusedBadValue, "value " + text + " is not " + takes);
}

bool ApplyOption(const OptionRow &row, bool given, const std::string &text,
                 OptionContext &context) {
  // Checked before the text is read, so during a search even a malformed value for such a row is
  // refused as busy.
  if (row.idleOnly && context.searching) {
    return Refuse(context, RefusedBusy, "a search is running");
  }
  OptionValue value;
  if (!ReadOptionValue(row, given, text, &value, context)) return false;
  return row.apply(value, context);
}

bool TablesMayBeReplaced(OptionContext &context) {
  // This calls the overload that takes the bare flag, not this function again; the version here
  // only adds the refusal to the context.
  if (TablesMayBeReplaced(context.searching)) return true;
  return Refuse(context, RefusedBusy, "a search is running");
}

namespace {
// The note of the Gaviota load under way: the loader's lines end in a line
// end, the notes do not. Options are applied by the command loop alone.
void (*GaviotaLoadNote)(const char *text) = nullptr;
// Adapts the loader's lines to note: every trailing line end is removed, and an empty line is
// passed on as an empty text.
void GaviotaLoaderLine(const char *text) {
  std::string line = text;
  while (!line.empty() && line.back() == '\n') line.pop_back();
  if (GaviotaLoadNote) GaviotaLoadNote(line.c_str());
}
}  // namespace

// The loader's callback receives nothing but the text, so the receiver is parked in
// GaviotaLoadNote for the length of the call. That makes this function unfit for two loads at the
// same time.
void LoadGaviotaTables(void (*note)(const char *text), bool startUp) {
  const std::string &path = Settings.tablebasePath;
  if (path.empty()) {
    if (startUp) {
      if (note) note("Detected no Gaviota tablebases");
      return;
    }
    CloseGaviota();
    if (note) note("Gaviota tablebases detached");
    return;
  }
  GaviotaLoadNote = note;
  LoadGaviota(path.c_str(), Settings.tablebaseCacheBytes, note ? GaviotaLoaderLine : nullptr);
  // Cleared again so that the pointer does not outlive the load it was set for.
  GaviotaLoadNote = nullptr;
}
