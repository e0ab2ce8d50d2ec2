// Whole input lines: the reader on memory streams and on a pipe written in
// pieces, and the command loop and edit mode of the real program on lines
// longer than any buffer, so that no part of a line ever runs as a command.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "protocol/line_reader.h"
#include "tests/harness.h"

namespace {

// One read: its result, the line and the length it gave.
struct Read {
  LineResult result;
  std::string line;
  size_t length;
};

// Every read of input with limit, up to and including the first LineEnd.
std::vector<Read> ReadAll(const std::string &input, size_t limit) {
  std::vector<Read> reads;
  FILE *stream = fmemopen(const_cast<char *>(input.data()), input.size(), "r");
  if (!stream) {
    ADD_FAILURE() << "fmemopen";
    return reads;
  }
  for (int guard = 0; guard < 100; guard++) {
    Read read{LineEnd, "unchanged", 12345};
    read.result = ReadInputLine(stream, read.line, limit, &read.length);
    reads.push_back(read);
    if (read.result == LineEnd) break;
  }
  fclose(stream);
  return reads;
}

}  // namespace

TEST(LineReader, LinesOfAnyLengthUpToTheLimit) {
  const std::string nul("a\0b\n", 4);
  struct Case {
    const char *name;
    std::string input;
    size_t limit;
    std::vector<Read> reads;  // the final LineEnd included
  };
  const Case cases[] = {
      {"one line", "foo\n", 4, {{LineRead, "foo\n", 3}, {LineEnd, "", 0}}},
      {"no line end at the end", "foo", 4, {{LineRead, "foo", 3}, {LineEnd, "", 0}}},
      {"empty lines", "\n\n", 4, {{LineRead, "\n", 0}, {LineRead, "\n", 0}, {LineEnd, "", 0}}},
      {"exactly the limit", "abcd\n", 4, {{LineRead, "abcd\n", 4}, {LineEnd, "", 0}}},
      {"one over, then a short line",
       "abcde\nxy\n",
       4,
       {{LineTooLong, "", 5}, {LineRead, "xy\n", 2}, {LineEnd, "", 0}}},
      {"one over without a line end", "abcde", 4, {{LineTooLong, "", 5}, {LineEnd, "", 0}}},
      {"far over",
       std::string(10000, 'q') + "\nquit\n",
       4,
       {{LineTooLong, "", 10000}, {LineRead, "quit\n", 4}, {LineEnd, "", 0}}},
      {"a carriage return is a character",
       "ab\r\n",
       4,
       {{LineRead, "ab\r\n", 3}, {LineEnd, "", 0}}},
      {"a NUL byte does not end the line", nul, 4, {{LineRead, nul, 3}, {LineEnd, "", 0}}},
      {"nothing at all", "", 4, {{LineEnd, "", 0}}},
      // The real limit: 64 KiB before the line end.
      {"longest line",
       std::string(InputLineLimit, 'x') + "\n",
       InputLineLimit,
       {{LineRead, std::string(InputLineLimit, 'x') + "\n", InputLineLimit}, {LineEnd, "", 0}}},
      {"one character more",
       std::string(InputLineLimit + 1, 'x') + "\nping 1\n",
       InputLineLimit,
       {{LineTooLong, "", InputLineLimit + 1}, {LineRead, "ping 1\n", 6}, {LineEnd, "", 0}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Read> reads = ReadAll(c.input, c.limit);
    ASSERT_EQ(reads.size(), c.reads.size());
    for (size_t i = 0; i < reads.size(); i++) {
      SCOPED_TRACE(i);
      EXPECT_EQ(reads[i].result, c.reads[i].result);
      EXPECT_EQ(reads[i].line, c.reads[i].line);
      if (c.reads[i].result != LineEnd) {
        EXPECT_EQ(reads[i].length, c.reads[i].length);
      }
    }
  }
  EXPECT_GE(InputLineLimit, 65536u);
}

// A line that arrives in pieces (as a chess server relays it) is still one
// line: the reader waits for its end.
TEST(LineReader, LineWrittenInPiecesThroughAPipe) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const std::string smuggler = "name " + std::string(2042, 'x') + "quit\n";
  const std::string text = smuggler + std::string(70000, 'y') + "\nping 1\n";
  std::thread writer([&] {
    for (size_t at = 0; at < text.size(); at += 1000) {
      const size_t n = std::min<size_t>(1000, text.size() - at);
      EXPECT_EQ(write(fds[1], text.data() + at, n), (ssize_t)n);
      usleep(200);
    }
    close(fds[1]);
  });
  FILE *stream = fdopen(fds[0], "r");
  ASSERT_NE(stream, nullptr);
  std::string line;
  size_t length = 0;
  EXPECT_EQ(ReadInputLine(stream, line, InputLineLimit, &length), LineRead);
  EXPECT_EQ(line, smuggler);
  EXPECT_EQ(ReadInputLine(stream, line, InputLineLimit, &length), LineTooLong);
  EXPECT_EQ(length, 70000u);
  EXPECT_EQ(ReadInputLine(stream, line, InputLineLimit, &length), LineRead);
  EXPECT_EQ(line, "ping 1\n");
  EXPECT_EQ(ReadInputLine(stream, line, InputLineLimit, &length), LineEnd);
  writer.join();
  fclose(stream);
}

// The program: a long line is one command, a line over the limit is dropped
// with an error, and neither lets its tail run as a command; in edit mode a
// long line is one edit line and cannot end the mode early.
TEST(CommandLoop, LongLinesAreReadWholeOrDropped) {
  const std::string x2042(2042, 'x');
  struct Case {
    const char *name;
    std::string input;
    std::vector<std::string> expect;  // in this order
    std::vector<std::string> absent;
  };
  const Case cases[] = {
      {"a relayed name that ends in quit",
       "name " + x2042 + "quit\nping 1\nquit\n",
       {"tellicsnoalias kibitz This is chessengine ", "pong 1\n"},
       {"Error"}},
      {"a line of 3000 characters",
       "foo" + std::string(2997, 'x') + "\nping 1\n",
       {"Error (unknown command): foo" + std::string(2997, 'x') + "\n\n", "pong 1\n"},
       {}},
      {"the longest line",
       "foo" + std::string(InputLineLimit - 3, 'x') + "\nping 1\n",
       {"Error (unknown command): foo" + std::string(InputLineLimit - 3, 'x') + "\n", "pong 1\n"},
       {"too long"}},
      {"70 KB ending in quit",
       "name " + std::string(70000, 'y') + "quit\nping 2\n",
       {"Error (line too long): 70009 characters\n", "pong 2\n"},
       {"tellics", "Error (unknown command)"}},
      {"one character over the limit",
       std::string(InputLineLimit + 1, 'z') + "\nping 3\n",
       {"Error (line too long): 65537 characters\n", "pong 3\n"},
       {"Error (unknown command)"}},
      // Cut at 2047 characters the first line would end edit mode at its '.'
      // and run "c" and "Ke8" as commands.
      {"edit mode",
       "force\nedit\n#\nKe1\nx" + std::string(3000, 'a') + ".\nc\nKe8\n.\nfen\n",
       {"4k3/8/8/8/8/8/8/4K3 w - - 0 1"},
       {"Error"}},
      {"edit mode over the limit",
       "force\nedit\n#\nKe1\nx" + std::string(70000, 'a') + ".\nc\nKe8\n.\nfen\n",
       {"Error (line too long): 70002 characters\n", "4k3/8/8/8/8/8/8/4K3 w - - 0 1"},
       {"Error (unknown command)"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    KelvoResult run = RunKelvo(KelvoOptions(), c.input);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.errors, "");
    size_t at = 0;
    for (const std::string &e : c.expect) {
      const size_t found = run.output.find(e, at);
      EXPECT_NE(found, std::string::npos) << e.substr(0, 60) << "\n--\n"
                                          << run.output.substr(0, 2000);
      if (found != std::string::npos) at = found + e.size();
    }
    for (const std::string &a : c.absent) {
      EXPECT_EQ(run.output.find(a), std::string::npos) << a << "\n--\n"
                                                       << run.output.substr(0, 2000);
    }
  }
}
