// Console commands: help, build info, clock and the Yellow/Jackets pair.
#include <atomic>

#include "base/clock.h"
#include "base/output.h"
#include "base/settings.h"
#include "console/console.h"

namespace {

// The console help text: an empty line first, one more at the end.
const char *const HelpText =
    "\n"
    "annotate <pgn> - annotates the games of a PGN file (annotate --help for more)\n"
    "bench          - runs a benchmark of the profile set (\"bench classic\",\n"
    "                 \"bench modern\": of that profile)\n"
    "bench2         - runs a timed benchmark (5 seconds a position) and prints nodes/sec\n"
    "clock          - prints the engine's millisecond clock: the time since the epoch\n"
    "                 in milliseconds, modulo 2^32\n"
    "d              - prints the current board position\n"
    "divide <depth> - does a perft for all legal moves individually\n"
    "eb <W> <D> <L> - ELO rating and error bars given a result\n"
    "epd <file>     - searches every position of an EPD file to depths 1 to 12\n"
    "eval           - prints the eval for the current position\n"
    "fen            - prints the current board position in fen\n"
    "hash <memory>  - allocate memory to the hash table (extensions: bytes kb mb gb)\n"
    "                 example: hash 523 kb\n"
    "hashkey        - prints the hexadecimal hashkey of the current board position\n"
    "hashinfo/hashentry - prints information on the current position from the hashtable\n"
    "help           - prints this list\n"
    "info           - prints some info on the current executable\n"
    "legalmoves     - prints the legal moves for the current board position\n"
    "perft <depth>  - starts a perft thread for the current position\n"
    "qmoves         - prints the captures of the current position by exchange value\n"
    "qcmoves        - prints the captures and checks of the current position by exchange value\n"
    "quies/qsearch  - prints the qsearch for the current position\n"
    "quit           - leaves the program\n"
    "see <move>     - prints the static exchange evaluation of a move\n"
    "sym            - performs a symmetry transform on the current position\n"
    "symcolor       - performs a color symmetry transform on the current position\n"
    "tb             - prints the Syzygy WDL and DTZ of the current position\n"
    "\n";

#if defined(KELVO_BUILD_BITS)
// A build that defines KELVO_BUILD_BITS sets the width "info" reports; the value is printed and
// selects no code here.
constexpr int BuildBits = KELVO_BUILD_BITS;
#else
// Without that macro the pointer size decides: 8-byte pointers give 64, any other size gives 32.
constexpr int BuildBits = sizeof(void *) == 8 ? 64 : 32;
#endif

// The compiler named by "info", with its major and minor version. Clang also
// defines the GCC macros (as 4.2), so it is tested first.
#if defined(__clang__)
const char *const CompilerName = "Clang";
constexpr int CompilerMajor = __clang_major__;
constexpr int CompilerMinor = __clang_minor__;
#else
// Any compiler that does not define __clang__ lands here, so it must supply the __GNUC__ macros or
// the constants below fail to compile.
const char *const CompilerName = "GCC";
constexpr int CompilerMajor = __GNUC__;
constexpr int CompilerMinor = __GNUC_MINOR__;
#endif

}  // namespace

namespace {
// Stands in when no protocol has installed hooks: both members are null, so callers that test a
// hook before calling it simply skip it.
const ConsoleHooks NoConsoleHooks = {nullptr, nullptr};
// Holds a pointer, not a copy, so an installed record must outlive every later use. It starts at
// the empty record and is never null.
std::atomic<const ConsoleHooks *> InstalledConsoleHooks{&NoConsoleHooks};
}  // namespace

// Passing null puts the empty record back. The release store pairs with the acquire load in
// CurrentConsoleHooks, so a thread that sees the new pointer also sees the fields filled in before
// it was installed.
void InstallConsoleHooks(const ConsoleHooks *hooks) {
  InstalledConsoleHooks.store(hooks ? hooks : &NoConsoleHooks, std::memory_order_release);
}

// The reference can be used without a null check, but each hook in it still needs one, as
// EndBenchmark does with benchmarkEnded.
const ConsoleHooks &CurrentConsoleHooks() {
  return *InstalledConsoleHooks.load(std::memory_order_acquire);
}

// The text goes through "%s" so that a percent sign added to it would print as it stands and not
// be read as a conversion.
void CmdHelp(const CommandLine &) { Print("%s", HelpText); }

void CmdInfo(const CommandLine &) {
  // The minor version is padded to two digits, so 13.2 shows as 13.02. Date and time are those of
  // compiling this source file; a build that recompiles only other files leaves them unchanged.
  Print(
      "\nProgram Version: %s\nBuild Date: %s\nBuild Time: %s\nCompiler: %s %d.%02d\n"
      "%d-bit build\n\n\n",
      VersionText, __DATE__, __TIME__, CompilerName, CompilerMajor, CompilerMinor, BuildBits);
}

// The cast makes the argument match %llu whatever integer type NowMs returns.
void CmdClock(const CommandLine &) { Print("%llu ms\n", static_cast<unsigned long long>(NowMs())); }

void CmdYellow(const CommandLine &) { Print("Jackets\n"); }

void CmdJackets(const CommandLine &) { Print("Yellow\n"); }
