// A position the engine refused ("setboard" or edit mode) is no game: the
// engine claims no result for it, and refuses to think or take moves on it
// until a new position is set.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/harness.h"

namespace {

// Output from the cursor until the answer to "ping n".
std::string UntilPong(KelvoProcess &kelvo, int n) {
  const size_t from = kelvo.cursor;
  SendLine(kelvo, "ping " + std::to_string(n));
  EXPECT_TRUE(WaitFor(kelvo, "pong " + std::to_string(n) + "\n"));
  return kelvo.output.substr(from, kelvo.cursor - from);
}

}  // namespace

TEST(RejectedPosition, ClaimsNothingAndRefusesPlayUntilANewPosition) {
  struct Step {
    const char *line;
    const char *answer;  // the whole output before the pong
  };
  const Step steps[] = {
      {"go", "Error (command not legal now): go\n"},
      {"e2e4", "Error (command not legal now): e2e4\n"},
      {"e7e8q", "Error (command not legal now): e7e8q\n"},
      {"Nf3", "Error (command not legal now): Nf3\n"},
      {"exd5+", "Error (command not legal now): exd5+\n"},
      {"O-O", "Error (command not legal now): O-O\n"},
      {"usermove e2e4", "Error (command not legal now): usermove\n"},
      {"null", "Error (command not legal now): null\n"},
      // Commands that play nothing are taken, and still claim nothing.
      {"white", ""},
      {"black", ""},
      {"playother", ""},
      {"analyze", ""},
      {"exit", ""},
      {"force", ""},
  };
  struct Rejection {
    const char *name;
    std::vector<std::string> lines;
    const char *reason;
  };
  const Rejection rejections[] = {
      {"setboard", {"setboard 8/8/8/8/8/8/8/8 b - - 0 1"}, "No kings for white"},
      {"setboard, side not to move in check",
       {"setboard 4k3/4R3/8/8/8/8/8/4K3 w - - 0 1"},
       "The side not on move is in check"},
      {"edit mode", {"edit", "#", "."}, "No kings for white"},
  };
  KelvoProcess kelvo;
  ASSERT_TRUE(StartKelvo(kelvo, KelvoOptions()));
  SendLine(kelvo, "xboard");
  SendLine(kelvo, "protover 2");
  int ping = 1;
  for (const Rejection &r : rejections) {
    SCOPED_TRACE(r.name);
    SendLine(kelvo, "new");
    SendLine(kelvo, "sd 2");
    for (const std::string &line : r.lines) SendLine(kelvo, line);
    std::string out = UntilPong(kelvo, ping++);
    EXPECT_NE(out.find(std::string("tellusererror Illegal position: ") + r.reason),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("1/2-1/2"), std::string::npos) << out;
    for (const Step &step : steps) {
      SCOPED_TRACE(step.line);
      SendLine(kelvo, step.line);
      out = UntilPong(kelvo, ping++);
      EXPECT_EQ(out, std::string(step.answer) + "pong " + std::to_string(ping - 1) + "\n");
    }
    // A new position ends the refusals: the engine plays again.
    ASSERT_TRUE(RunTranscript(kelvo, {{"setboard 4k3/8/8/8/8/8/8/4K2R w - - 0 1", nullptr},
                                      {"go", "re:move [a-h][1-8][a-h][1-8]\n"}}));
  }
  EXPECT_EQ(kelvo.output.find("1/2-1/2"), std::string::npos);
  SendLine(kelvo, "quit");
  EXPECT_EQ(WaitExit(kelvo), 0);
  StopKelvo(kelvo);
}
