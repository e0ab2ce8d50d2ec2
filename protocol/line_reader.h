// Whole input lines for the protocols' command loops: a line is read to its
// end whatever its length, and one longer than the limit is thrown away as a
// whole, so that no part of it can ever run as a command of its own.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

// Longest line accepted: its characters before the line end.
constexpr size_t InputLineLimit = 65536;

// Size of the buffers that hold one word of a line: a word is cut at 2047
// characters. Lines themselves are read whole.
constexpr size_t CommandLineSize = 2048;

enum LineResult : int {
  LineRead = 0,     // line holds the line, its '\n' kept when it has one
  LineTooLong = 1,  // the line was longer than the limit; read to its end and dropped
  LineEnd = 2,      // end of input (or a read error) before any character
};

// Reads the next line of stream. A last line without a line end is a line.
// Characters are taken as they are, NUL bytes included. length, when given,
// receives the number of characters of the line before its line end (also for
// a dropped line). line is left empty unless the result is LineRead.
LineResult ReadInputLine(FILE *stream, std::string &line, size_t limit = InputLineLimit,
                         size_t *length = nullptr);

// The next line a command loop runs: lines longer than the limit are read
// to their end, dropped whole and told to tooLong with their length. False
// at the end of input.
bool NextCommandLine(FILE *stream, std::string &line, void (*tooLong)(size_t length));

// "Error (line too long): <length> characters" for a dropped input line.
void ReportLineTooLong(size_t length);
