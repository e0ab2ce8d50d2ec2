// Splitting a command line into its first word, the rest and every word.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/command_line.h"

namespace {

// The rest column is compared character by character and words as a whole list, so blanks at the
// line end stay in rest but make no word: "time 100\n" gives the rest "100\n" and the words "time"
// and "100".
struct LineCase {
  const char *text;
  const char *word;
  const char *rest;
  std::vector<std::string> words;
};

TEST(CommandLineTest, SplitsWordsRestAndLineEnds) {
  const LineCase cases[] = {
      {"", "", "", {}},
      {"\n", "", "", {}},
      {" \t \r\n", "", "", {}},
      {"quit", "quit", "", {"quit"}},
      {"quit\n", "quit", "", {"quit"}},
      {"quit\r\n", "quit", "", {"quit"}},
      {"time 100\n", "time", "100\n", {"time", "100"}},
      {"  \tlevel  40 5:30\t 0\r\n", "level", "40 5:30\t 0\r\n", {"level", "40", "5:30", "0"}},
      {"setboard 8/8/8/8/8/8/8/k6K w - - 0 1",
       "setboard",
       "8/8/8/8/8/8/8/k6K w - - 0 1",
       {"setboard", "8/8/8/8/8/8/8/k6K", "w", "-", "-", "0", "1"}},
      {"name\tvalue   with   blanks \n",
       "name",
       "value   with   blanks \n",
       {"name", "value", "with", "blanks"}},
  };
  for (const LineCase &c : cases) {
    SCOPED_TRACE(c.text);
    const CommandLine line = ParseCommandLine(c.text);
    // Pointers are compared here, not characters: the result refers to the caller's own text,
    // which must therefore outlive it.
    EXPECT_EQ(line.text, c.text);
    EXPECT_EQ(line.word, c.word);
    EXPECT_STREQ(line.rest, c.rest);
    EXPECT_EQ(line.words, c.words);
    // rest points into the line itself, so handlers may echo or re-read it.
    EXPECT_GE(line.rest, line.text);
    // The upper bound is inclusive because an empty rest can only be the closing null: for "quit"
    // it is text + 4.
    EXPECT_LE(line.rest, line.text + std::string(c.text).size());
  }
}

TEST(CommandLineTest, StartsAtALaterWord) {
  const CommandLine line = ParseCommandLine("joho  debug\ton \n");
  // Words count from 0, so 1 skips "joho". Only text keeps the full line; word, rest and words all
  // start at the chosen word.
  const CommandLine from = CommandFromWord(line, 1);
  EXPECT_EQ(from.text, line.text);
  EXPECT_EQ(from.word, "debug");
  EXPECT_STREQ(from.rest, "on \n");
  EXPECT_EQ(from.words, (std::vector<std::string>{"debug", "on"}));
  const CommandLine last = CommandFromWord(line, 2);
  EXPECT_EQ(last.word, "on");
  EXPECT_STREQ(last.rest, "");
  EXPECT_EQ(last.words, std::vector<std::string>{"on"});
}

}  // namespace
