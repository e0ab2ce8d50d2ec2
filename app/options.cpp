/*
 * Turns the program's start-up arguments into values in the shared Settings record, and prints the
 * command-line help. ReadOptions walks the arguments from left to right. It handles plain switches
 * itself, asks TakesValue whether a name needs the next argument, and hands such pairs to
 * ApplyValue, which parses and stores them. Refused input is reported and reading goes on, except
 * when the last option lacks its value. Nothing is allocated or loaded for the table and tablebase
 * options here, so main must call ReadOptions before AllocateTable and LoadGaviotaTables, which
 * act on the result.
 */
#include "app/options.h"

#include <cstdio>
#include <cstring>

#include "base/output.h"
#include "search/threads.h"

// Whole-word, case-sensitive match. The bare words "h" and "help" have no option sign, so main has
// to test for them before IsOption, which would treat them as no option at all. Only the first
// argument gets this test: in "-hash 64 -help" the last word reaches ReadOptions and is reported
// as an unknown switch.
bool IsHelpWord(const char *argument) {
  static const char *const words[] = {"--h", "--help", "-h", "-help", "/h", "/help", "h", "help"};
  for (const char *word : words) {
    if (strcmp(argument, word) == 0) return true;
  }
  return false;
}

// The whole text is one printf format with no arguments, so a literal percent sign must be written
// twice. The defaults and ranges are typed in by hand and must be kept in step with the code that
// applies them.
void PrintHelp() {
  printf(
      "\n"
      "Book-Making Options\n"
      "-------------------\n"
      "kelvo makebook <name> <plies> <games> <razor %%> <pgnFile1> <pgnFile2> ... <pgnFileN>\n"
      "     <name>      - name/location of the book file\n"
      "     <plies>     - how many plies to use in the book\n"
      "     <games>     - add only positions with at least <games> games\n"
      "     <razor %%>   - positions that score below razor%% will get pruned\n"
      "     <pgnFileX>  - the locations of the pgn files to use\n"
      "\n"
      "Example: kelvo makebook \"kelvo books/grand.book\" 60 20 35.5 pgns/Massive.pgn\n"
      "\n"
      "Game Annotation\n"
      "---------------\n"
      "kelvo annotate <games.pgn> [--time S | --depth D] [--margin CP] [--out FILE]\n"
      "               [--html FILE] [--jsonl FILE] [--jobs N] [--hash MB]\n"
      "     Searches every position of the games (1 s each unless --time or --depth\n"
      "     says otherwise) and writes them back with a score after every move and\n"
      "     ?!, ? or ?? with the engine's line where a move loses more than --margin\n"
      "     centipawns (default 50). Default output: <games>.annotated.pgn.\n"
      "     \"kelvo annotate --help\" tells more.\n"
      "\n"
      "Regular Options\n"
      "---------------\n"
      "Both - and / will be accepted as option indicators.\n"
      "-bk <file>, -book <file>\n"
      "     Gives the location of the book file to use.\n"
      "     Example: -book small.book\n"
      "     Example: -book \"mybooks/book with space.book\"\n"
      "     Default: default.book\n"
      "-h, -help\n"
      "     Show the command-line help.  This will only work by itself.\n"
      "-hash <megabytes>\n"
      "     Set the amount of memory to use for the hash table in megabytes (1 to 4095).\n"
      "     Example: -hash 64\n"
      "     Default: 64 MB\n"
      "-icstalk <kibitz|whisper|adaptive|notalk>\n"
      "     Determine the manner in which analysis is given on an ics.\n"
      "     Parameter kibitz  : kibitz always\n"
      "     Parameter whisper : whisper always\n"
      "     Parameter adaptive: kibitz to computer, whisper to human\n"
      "     Parameter notalk  : no analysis information given\n"
      "     Example: -icstalk adaptive\n"
      "     Default: adaptive\n"
      "-l, -log\n"
      "     Recommended as the first argument if used.\n"
      "     Engine will write to a log named DDMMYY_HHMMSS_log.html.\n"
      "     DDMMYY_HHMMSS represents the time of creation where\n"
      "     DD=day, MM=month (01-12), YY=year, HH=hour, MM=minute, and SS=second.\n"
      "-lousy\n"
      "     Never ponder, even when the interface asks for it.\n"
      "     Default: off (pondering when the interface asks)\n"
      "-NalimovPath <path>, -egtb <path>\n"
      "     Give the engine the location of the Gaviota endgame tablebases\n"
      "     (several folders separated by ';' or ',').\n"
      "     Example: -egtb \"/usr/share/gaviotatb/gtb3;/usr/share/gaviotatb/gtb4\"\n"
      "     Default: none\n"
      "-NalimovCache <megabytes>, -cache <megabytes>\n"
      "     Cache memory for the endgame tablebases.\n"
      "     Example: -cache 16\n"
      "     Default: 16 MB\n"
      "\n"
      "Kelvo Options\n"
      "-------------\n"
      "-degbb <Scorpio bitbase path>\n"
      "     Folder of the Scorpio bitbases and their library egbbso.so.\n"
      "     Default: none (no bitbases)\n"
      "-dcache <Scorpio cache size>\n"
      "     Cache of the Scorpio bitbases in megabytes.\n"
      "     Default: 32\n"
      "-syzygy <path>\n"
      "     Directories of Syzygy tablebases (.rtbw/.rtbz), separated by ; or :\n"
      "     Example: -syzygy \"/tb/syzygy345;/tb/syzygy6\"\n"
      "-cores <n>\n"
      "     Search threads, 1 to 256 (the main search and n - 1 helpers).\n"
      "     Default: 1\n"
      "-profile <classic|modern>\n"
      "     Search, evaluation and time manager: classic, or the modern profile.\n"
      "     Default: classic\n");
}

namespace {

// Megabytes for a 32-bit byte count: a number, not 0, and below 4096 (4096 MB
// and more do not fit in 32 bits and are refused).
bool ReadMegabytes(const char *value, uint32_t *bytes) {
  unsigned int megabytes;
  if (sscanf(value, "%u", &megabytes) != 1) return false;
  // The check comes before the multiplication because 4096 * 1048576 is 2^32, which would wrap to
  // 0. The largest accepted value, 4095, gives 4293918720 bytes. On refusal *bytes keeps its
  // earlier value, so the setting stands.
  if (megabytes == 0 || megabytes >= 4096) return false;
  *bytes = static_cast<uint32_t>(megabytes) * 1048576u;
  return true;
}

// Writes *talk only when a word matches exactly; after false the caller must not read it.
bool ReadTalk(const char *value, int32_t *talk) {
  static const struct {
    const char *word;
    int32_t talk;
  } words[] = {
      {"kibitz", TalkKibitz},
      {"whisper", TalkWhisper},
      {"adaptive", TalkAdaptive},
      {"notalk", TalkNone},
  };
  for (const auto &entry : words) {
    if (strcmp(value, entry.word) == 0) {
      *talk = entry.talk;
      return true;
    }
  }
  return false;
}

// Applies one option that takes a value; false when the value is refused.
bool ApplyValue(const char *name, const char *value) {
  if (!strcmp(name, "book") || !strcmp(name, "bk")) {
    Settings.bookFile = value;
    return true;
  }
  if (!strcmp(name, "hash")) return ReadMegabytes(value, &Settings.hashBytes);
  // A null result means the thread count was accepted; anything else counts as a refusal.
  if (!strcmp(name, "cores")) return SetSearchThreadsFromText(value) == nullptr;
  if (!strcmp(name, "profile")) {
    const int32_t profile = ProfileFromName(value);
    // A negative number marks an unknown profile name, so it is turned away before it can reach
    // Settings.
    if (profile < 0) return false;
    Settings.profile = profile;
    return true;
  }
  if (!strcmp(name, "icstalk")) {
    // Read into a local first, so that a refused word leaves Settings.icsTalk as it was.
    int32_t talk;
    if (!ReadTalk(value, &talk)) return false;
    Settings.icsTalk.store(talk);
    return true;
  }
  if (!strcmp(name, "NalimovPath") || !strcmp(name, "egtb")) {
    Settings.tablebasePath = value;
    return true;
  }
  if (!strcmp(name, "NalimovCache") || !strcmp(name, "cache")) {
    return ReadMegabytes(value, &Settings.tablebaseCacheBytes);
  }
  if (!strcmp(name, "degbb")) {
    Settings.bitbasePath = value;
    return true;
  }
  if (!strcmp(name, "syzygy")) {
    Settings.syzygyPath = value;
    return true;
  }
  if (!strcmp(name, "dcache")) {
    int cache;
    if (sscanf(value, "%d", &cache) != 1) return false;
    // Stored as the number given, not converted to bytes as the hash and tablebase cache sizes
    // are.
    Settings.bitbaseCache = cache;
    return true;
  }
  return false;
}

// This list and the names tested in ApplyValue must match. A name missing here is reported as an
// unknown switch and never reaches ApplyValue; a name found only here has each value refused as a
// bad argument.
bool TakesValue(const char *name) {
  static const char *const names[] = {"book",   "bk",    "hash",   "icstalk", "NalimovPath",
                                      "egtb",   "degbb", "dcache", "cache",   "NalimovCache",
                                      "syzygy", "cores", "profile"};
  for (const char *n : names) {
    if (strcmp(name, n) == 0) return true;
  }
  return false;
}

}  // namespace

// Starts at argv[first]. When an option is repeated, the later accepted value replaces the earlier
// one.
void ReadOptions(int argc, char **argv, int first) {
  int i = first;
  while (i < argc) {
    const char *argument = argv[i];
    if (argument[0] != '-' && argument[0] != '/') {
      ReportError("misplaced command-line option", argument);
      i++;
      continue;
    }
    // Drops one sign only, so "--hash" becomes "-hash", matches no name and is reported as
    // unknown.
    const char *name = argument + 1;
    if (!strcmp(name, "log") || !strcmp(name, "l")) {
      OpenLog();
      i++;
    } else if (!strcmp(name, "lousy")) {
      Settings.noPonder = true;
      i++;
    } else if (TakesValue(name)) {
      // Only the last argument can get here, so returning skips nothing; options already applied
      // stay in force.
      if (i + 1 >= argc) {
        ReportError("missing argument", argument);
        return;
      }
      // The next argument is taken as the value even if it looks like an option: "-book -log"
      // names a book file "-log" and opens no log.
      if (ApplyValue(name, argv[i + 1])) {
        i += 2;
      } else {
        // The refused value is looked at again as an argument of its own.
        ReportError("bad argument", argument);
        // Steps over the option alone. With "-hash 0 -cores 2", the 0 is refused, then reported as
        // misplaced, and -cores is still applied. With "-hash -lousy", the refused word takes
        // effect as a switch.
        i++;
      }
    } else {
      ReportError("unknown switch", argument);
      i++;
    }
  }
}
