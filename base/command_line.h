// One command line read once into its words, for every handler of the
// XBoard and UCI loops and the console.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// A command line split at its blanks (space, tab, carriage return, line feed).
// text is not copied: the record lives no longer than the line it was read from.
struct CommandLine {
  const char *text = "";           // the whole line as read, line end included
  std::string word;                // the first word, empty for a line of blanks
  const char *rest = "";           // into text: after the first word and its blanks
  std::vector<std::string> words;  // every word in order; words[0] == word
};

CommandLine ParseCommandLine(const char *text);

// The line from its word number index on: word is words[index], rest follows
// it, words starts there; text stays the whole line. index < words.size().
CommandLine CommandFromWord(const CommandLine &line, size_t index);
