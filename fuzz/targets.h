// The checks behind the fuzz targets, shared by the libFuzzer programs and by
// the regression test that replays saved inputs. Each check feeds one input
// to an input reader and returns null when the engine handled it soundly, or
// a text that names the property the input broke.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "protocol/line_reader.h"

// Engine tables and a small transposition table.
void FuzzStartUp();

// The input cut into lines the way the command loop reads them (ReadInputLine
// with limit): whole lines, line end included, a line longer than the limit
// left out. Each line is a C string, so text after a NUL byte inside it is
// not seen, as the command handlers do not see it.
std::vector<std::string> FuzzLines(const uint8_t *data, size_t size, size_t limit = InputLineLimit);

// The line reader over the input as a stream: every read takes one whole line
// (to its line end or the end of input), gives its length, keeps it when it is
// within limit and drops it otherwise, and the reads together take it all.
const char *CheckLineReading(const uint8_t *data, size_t size, size_t limit);

// First line FEN (written and read back when accepted), the rest edit mode.
const char *CheckFenAndEdit(const uint8_t *data, size_t size);
// First line FEN, the rest move text; every legal move's texts read back.
const char *CheckMoveReading(const uint8_t *data, size_t size);
// The PGN reader on the input as a file.
const char *CheckPgnReading(const uint8_t *data, size_t size);
// The annotator's PGN reader on the input, its writer on the games read (with
// made-up scores in place of searches) and the reader again on what it wrote.
const char *CheckAnnotatorPgn(const uint8_t *data, size_t size);
// First byte picks a position, the rest is a book file.
const char *CheckBookProbe(const uint8_t *data, size_t size);
// The book maker on fuzzed arguments and PGN text in a folder of its own:
// the first line holds the arguments after the book's name, the rest is the
// PGN file (details in targets.cpp). A run must not crash, a failed run must
// leave the old book as it was, and no temporary file may stay behind.
const char *CheckMakeBook(const uint8_t *data, size_t size);
// The line reader's check with a limit of 64 characters, then a command-loop
// session on the input's lines; searches are stopped at its end. Run it in a
// scratch working directory (the "option log=1" command writes a log there).
const char *CheckCommandSession(const uint8_t *data, size_t size);

// First byte picks a 3-men table (byte % 5: kqk krk kbk knk kpk) and a
// compression (1 + byte / 5 % 4), the rest is the table's file: the file
// check, then the registration, which must agree with it, then probes of
// positions of the table when it is registered. Uses a scratch directory
// under /tmp of its own.
const char *CheckGaviotaFileProbe(const uint8_t *data, size_t size);

// First byte picks a file of the Syzygy test set (byte % the file count, in
// name order), the rest is that file's contents: loaded as a Syzygy table
// (a DTZ file beside its sound WDL file), then positions of its material
// probed. The load must accept the file exactly when it is the test set's
// own, and nothing may crash. Uses a scratch directory under /tmp.
const char *CheckSyzygyFileProbe(const uint8_t *data, size_t size);

// A UCI session; every go is kept to a few thousand nodes, and the one still
// out is stopped at the end, which must leave none without its bestmove.
const char *CheckUciSession(const uint8_t *data, size_t size);

// Every check with its name, which is also the name of its corpus folders.
struct FuzzCheck {
  const char *name;
  const char *(*check)(const uint8_t *data, size_t size);
};
extern const FuzzCheck FuzzChecks[10];
