// The checks behind the fuzz targets, shared by the libFuzzer programs and by
// the regression test that replays saved inputs. Each check feeds one input
// to an input reader and returns null when the engine handled it soundly, or
// a text that names the property the input broke.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Engine tables and a small transposition table.
void FuzzStartUp();

// The input cut into lines the way the command loop's fgets with a 2048-byte
// buffer cuts it: at most 2047 bytes, line end included. Each piece is a C
// string, so text after a NUL byte inside a piece is not seen, as with fgets.
std::vector<std::string> FuzzLines(const uint8_t *data, size_t size);

// First line FEN (written and read back when accepted), the rest edit mode.
const char *CheckFenAndEdit(const uint8_t *data, size_t size);
// First line FEN, the rest move text; every legal move's texts read back.
const char *CheckMoveReading(const uint8_t *data, size_t size);
// The PGN reader on the input as a file.
const char *CheckPgnReading(const uint8_t *data, size_t size);
// First byte picks a position, the rest is a book file.
const char *CheckBookProbe(const uint8_t *data, size_t size);
// A command-loop session; searches are stopped at its end. Run it in a
// scratch working directory (the "option log=1" command writes a log there).
const char *CheckCommandSession(const uint8_t *data, size_t size);

// A UCI session; every go is kept to a few thousand nodes, and the one still
// out is stopped at the end, which must leave none without its bestmove.
const char *CheckUciSession(const uint8_t *data, size_t size);

// Every check with its name, which is also the name of its corpus folders.
struct FuzzCheck {
  const char *name;
  const char *(*check)(const uint8_t *data, size_t size);
};
extern const FuzzCheck FuzzChecks[6];
