// Console commands: help, build info, clock, the symmetry transforms used to
// test the evaluation, and the Yellow/Jackets pair.
#include "protocol/console.h"

#include <mutex>

#include "protocol/game.h"
#include "protocol/locks.h"
#include "protocol/output.h"
#include "protocol/settings.h"
#include "search/timeman.h"

namespace {

// The console help text: an empty line first, one more at the end.
const char *const HelpText =
    "\n"
    "bench          - runs a benchmark\n"
    "clock          - prints the time since the epoch in milliseconds\n"
    "d              - prints the current board position\n"
    "divide <depth> - does a perft for all legal moves individually\n"
    "eb <W> <D> <L> - ELO rating and error bars given a result\n"
    "eval           - prints the eval for the current position\n"
    "fen            - prints the current board position in fen\n"
    "hash <memory>  - allocate memory to the hash table (extensions: bytes kb mb gb)\n"
    "                 example: hash 523 kb\n"
    "hashkey        - prints the hexadecimal hashkey of the current board position\n"
    "hashinfo       - prints information on the current position from the hashtable\n"
    "info           - prints some info on the current executable\n"
    "legalmoves     - prints the legal moves for the current board position\n"
    "perft <depth>  - starts a perft thread for the current position\n"
    "quies/qsearch  - prints the qsearch for the current position\n"
    "see <move>     - prints the static exchange evaluvation of a move\n"
    "sym            - performs a symmetry transform on the current position\n"
    "symcolor       - performs a color symmetry transform on the current position\n"
    "tb             - prints the Syzygy WDL and DTZ of the current position\n"
    "\n";

#if defined(KELVO_BUILD_BITS)
constexpr int BuildBits = KELVO_BUILD_BITS;
#else
constexpr int BuildBits = sizeof(void *) == 8 ? 64 : 32;
#endif

// The compiler named by "info", with its major and minor version. Clang also
// defines the GCC macros (as 4.2), so it is tested first.
#if defined(__clang__)
const char *const CompilerName = "Clang";
constexpr int CompilerMajor = __clang_major__;
constexpr int CompilerMinor = __clang_minor__;
#else
const char *const CompilerName = "GCC";
constexpr int CompilerMajor = __GNUC__;
constexpr int CompilerMinor = __GNUC_MINOR__;
#endif

// Castling bits 1, 2 (white) and 4, 8 (black) exchanged.
uint8_t SwapCastling(uint8_t castling) {
  return static_cast<uint8_t>(((castling & 3) << 2) | ((castling >> 2) & 3));
}

}  // namespace

void CmdHelp(const char *) { Print("%s", HelpText); }

void CmdInfo(const char *) {
  Print(
      "\nProgram Version: %s\nBuild Date: %s\nBuild Time: %s\nCompiler: %s %d.%02d\n"
      "%d-bit build\n\n\n",
      VersionText, __DATE__, __TIME__, CompilerName, CompilerMajor, CompilerMinor, BuildBits);
}

void CmdClock(const char *) { Print("%u ms\n", NowMs()); }

void CmdYellow(const char *) { Print("Jackets\n"); }

void CmdJackets(const char *) { Print("Yellow\n"); }

Board MirrorBoard(const Board &board) {
  Board m = board;
  m.occupied = __builtin_bswap64(board.occupied);
  for (int t = Pawn; t <= King; ++t) m.pieces[t] = __builtin_bswap64(board.pieces[t]);
  m.colour[White] = __builtin_bswap64(board.colour[Black]);
  m.colour[Black] = __builtin_bswap64(board.colour[White]);
  for (int s = 0; s < 64; ++s) m.mailbox[s] = board.mailbox[s ^ 56];
  m.kingSquare[White] = board.kingSquare[Black] ^ 56;
  m.kingSquare[Black] = board.kingSquare[White] ^ 56;
  m.material[White] = board.material[Black];
  m.material[Black] = board.material[White];
  m.castling = SwapCastling(board.castling);
  m.epSquare = board.epSquare ? board.epSquare ^ 56 : 0;
  m.side = board.xside;
  m.xside = board.side;
  m.nullMoveMade = 0;
  return m;
}

Board SwapColours(const Board &board) {
  Board m = board;
  m.colour[White] = board.colour[Black];
  m.colour[Black] = board.colour[White];
  m.kingSquare[White] = board.kingSquare[Black];
  m.kingSquare[Black] = board.kingSquare[White];
  m.material[White] = board.material[Black];
  m.material[Black] = board.material[White];
  m.side = board.xside;
  m.xside = board.side;
  m.castling = SwapCastling(board.castling);
  return m;
}

// Both transforms rewrite the current position in place. They take GameLock
// for that read-modify-write so that it cannot interleave with a search
// thread appending its move to the record.
void CmdSym(const char *) {
  std::lock_guard<std::recursive_mutex> hold(GameLock);
  Board &current = GameHistory.boards[GameHistory.current];
  current = MirrorBoard(current);
}

void CmdSymColor(const char *) {
  std::lock_guard<std::recursive_mutex> hold(GameLock);
  Board &current = GameHistory.boards[GameHistory.current];
  if (current.pieces[Pawn]) {
    Print("Pawns on board, cannot do symmetry on color\n");
    return;
  }
  current = SwapColours(current);
}
