// Program start: tables, locks, command line, transposition table, endgame
// databases, banner, then the command loop of the protocol the interface's
// first line asks for (UCI after "uci", XBoard and the console otherwise)
// until "quit" or end of input.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "annotate/annotate.h"
#include "app/options.h"
#include "base/locks.h"
#include "base/output.h"
#include "board/tables.h"
#include "book/book.h"
#include "console/bench.h"
#include "egtb/egtb.h"
#include "egtb/syzygy.h"
#include "protocol/engine_options.h"
#include "protocol/protocol.h"
#include "protocol/uci/uci.h"
#include "protocol/xboard/command_loop.h"
#include "protocol/xboard/xboard.h"
#include "search/hash.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

// The version line, the maker's notice and an empty line (plain output).
void PrintBanner() {
  printf("%s\n", VersionText);
  printf("Chess engine for XBoard/WinBoard (protocol 2) and the console.\n");
  printf("Type \"help\" for the console commands.\n");
  printf("\n");
}

// Ends the run with status (0 unless a command-line run failed). A search or
// perft thread that is still running ends with the process; the process-wide
// tables and locks it uses are never torn down under it, so the exit skips the
// destructors of static objects.
[[noreturn]] void EndProgram(int status = 0) {
  fflush(nullptr);
  RemoveGaviotaLinks();
#if defined(__SANITIZE_ADDRESS__)
  __lsan_do_leak_check();
#endif
  _exit(status);
}

bool IsOption(const char *argument) { return argument[0] == '-' || argument[0] == '/'; }

// What start-up found of the Gaviota tablebases goes to the log.
void GaviotaNote(const char *text) { LogPrint(LogEvents, "%s\n", text); }

// The transposition table of the size asked for; when that cannot be had,
// the largest that can, and a line that says so.
void AllocateTable() {
  const uint32_t asked = Settings.hashBytes;
  const uint32_t got = AllocateLargestHash(asked);
  if (got == asked) return;
  if (got == 0) {
    Print("Error (could not allocate memory): hash table of %u MB; playing without one\n",
          asked >> 20);
  } else {
    Print("Error (could not allocate memory): hash table of %u MB; using %u MB\n", asked >> 20,
          got >> 20);
  }
}

// Writes held start-up output as start-up prints it (plain output).
void WriteHeldOutput(std::string &text) {
  fwrite(text.data(), 1, text.size(), stdout);
  text.clear();
}

// The session on a terminal: the XBoard loop's set-up and empty line come
// first, as a person expects them; a first line "uci" then switches to UCI.
void TerminalSession() {
  StartCommandLoop();
  std::string first;
  if (!ReadFirstLine(first)) return;
  if (IsUciCommand(first.c_str())) {
    UciLoop(first.c_str(), "");
  } else {
    CommandLoop(first.c_str());
  }
}

// The session through pipes: start-up output has been held back; an
// interface that sends "uci" first gets it as "info string" lines after
// "uciok", any other gets it on standard output as it was printed, ahead of
// the XBoard loop. An interface that sends nothing for a while gets it so at
// that time.
void PipeSession() {
  const bool early = InputWithin(StartupHoldMs);
  std::string held = ReleaseStartupOutput();
  if (!early) WriteHeldOutput(held);
  std::string first;
  const bool read = ReadFirstLine(first);
  if (read && IsUciCommand(first.c_str())) {
    UciLoop(first.c_str(), held);
    return;
  }
  WriteHeldOutput(held);
  StartCommandLoop();
  CommandLoop(read ? first.c_str() : nullptr);
}

}  // namespace

int main(int argc, char **argv) {
  // Output printed before the command loop (option errors, the book maker's
  // progress) goes out at once as well.
  setvbuf(stdout, nullptr, _IONBF, 0);

  // Random generator, keys, attack tables, distance table. The locks are
  // process-wide objects that exist before main runs.
  InitRandom();
  InitKeys();
  InitAttackTables();
  InitDistance();

  // The standard generator, used by the book probe, seeded from the clock.
  srand(static_cast<unsigned>(time(nullptr)));

  if (argc >= 2 && IsHelpWord(argv[1])) {
    // Help: plain output, nothing else set up.
    PrintHelp();
    return 0;
  }
  if (argc >= 2 && strcmp(argv[1], "makebook") == 0) {
    // The book maker takes the whole run; a failed run exits with 1.
    EndProgram(MakeBook(argc, argv) ? 0 : 1);
  }
  if (argc >= 2 && strcmp(argv[1], "annotate") == 0) {
    // So does the annotator, which ends with its own exit status.
    EndProgram(AnnotateCommandLine(argc, argv));
  }
  if (argc >= 2 && strcmp(argv[1], "bench") == 0) {
    // The benchmark as testing frameworks run it: the default table, no
    // endgame databases, no input read; the node count is the one of the
    // console's "bench".
    AllocateTable();
    EndProgram(BenchCommandLine(argc, argv));
  }
  // Off a terminal, start-up output waits until the protocol is known.
  const bool interactive = StdinIsTerminal();
  if (!interactive) HoldStartupOutput();

  if (argc < 2 || !IsOption(argv[1])) {
    // No options (a first argument that is not one counts as none): the
    // default table, no tablebases and no "Detected" line.
    AllocateTable();
  } else {
    // Options, then the table and the tablebases they ask for.
    ReadOptions(argc, argv, 1);
    AllocateTable();
    LoadGaviotaTables(GaviotaNote, true);
  }

  // Standard input a terminal: SAN announcements and the banner.
  XboardState.interactive.store(interactive);
  if (interactive) PrintBanner();

  // Bitbases, then the Syzygy tables when asked for.
  LoadBitbases(Settings.bitbasePath.c_str(), Settings.bitbaseCache);
  if (!Settings.syzygyPath.empty()) LoadSyzygy(Settings.syzygyPath.c_str());

  // The command loop; then the log is closed and the exit status is 0.
  if (interactive) {
    TerminalSession();
  } else {
    PipeSession();
  }
  CloseLog();
  EndProgram();
}
