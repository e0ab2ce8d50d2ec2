// End-to-end harness: starts the real kelvo program, writes lines to its
// standard input and reads its output with a timeout, either through pipes
// (as an XBoard interface drives it) or through a pseudo-terminal (a person at
// a terminal: banner, colours, SAN moves).
//
// The cheap form is a transcript, a table of steps:
//
//   RunTranscript(kelvo, {
//       {"new", nullptr},                   // send a line, expect nothing yet
//       {"perft 3", "8902"},                // send, then wait for a substring
//       {"d", "re:^8 .*r.*n.*b"},           // "re:" makes it a regular expression
//       {nullptr, "move "},                 // expect without sending
//   });
//
// Each expectation must appear after the end of the previous match, so the
// table also checks the order of the output.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <string>
#include <vector>

struct KelvoOptions {
  std::vector<std::string> args;  // command-line arguments (without the program name)
  std::string workDir;            // working directory of the program; empty: inherit
  bool terminal = false;          // standard input/output on a pseudo-terminal
  std::string binary;             // empty: KELVO_BINARY
};

struct KelvoProcess {
  pid_t pid = -1;
  int inputFd = -1;   // our end of the program's standard input (pty master for a terminal)
  int outputFd = -1;  // our end of its standard output (the same master for a terminal)
  int errorFd = -1;   // its standard error (a pipe in both modes)
  bool terminal = false;
  bool inputClosed = false;
  std::string output;  // everything read from standard output so far ('\r' removed on a pty)
  std::string errors;  // everything read from standard error so far
  size_t cursor = 0;   // end of the last match in output
  int exitStatus = -1;
};

// Starts the program; false (with a message in errors) when it cannot start.
bool StartKelvo(KelvoProcess &process, const KelvoOptions &options);

// Writes text as it stands / a line with its line end.
void SendRaw(KelvoProcess &process, const std::string &text);
void SendLine(KelvoProcess &process, const std::string &line);

// Reads whatever output arrives within waitMs milliseconds.
void ReadFor(KelvoProcess &process, int waitMs);

// Waits until expect (substring, or regular expression after "re:") appears
// in output after the cursor; moves the cursor past the match.
bool WaitFor(KelvoProcess &process, const std::string &expect, int timeoutMs = 5000);

// Ends standard input (closes the pipe, or sends end-of-file on a terminal).
void CloseInput(KelvoProcess &process);

// Waits for the program to end, reading its remaining output. Returns the exit
// status, 128 + signal when killed by a signal, or -1 after a timeout (the
// program is then killed).
int WaitExit(KelvoProcess &process, int timeoutMs = 10000);

// Kills the program if it still runs and closes the descriptors.
void StopKelvo(KelvoProcess &process);

struct TranscriptStep {
  const char *send;    // line to write (line end added), or null
  const char *expect;  // substring or "re:" regular expression to wait for, or null
};

// Runs the steps in order; fails with the step, the expectation and the
// output so far when an expectation is not met in time.
::testing::AssertionResult RunTranscript(KelvoProcess &process,
                                         const std::vector<TranscriptStep> &steps,
                                         int timeoutMs = 5000);

// Runs the program with the whole input at once and waits for it to end.
struct KelvoResult {
  std::string output;
  std::string errors;
  int exitStatus = -1;
};
KelvoResult RunKelvo(const KelvoOptions &options, const std::string &input, int timeoutMs = 10000);

// A fresh empty directory under the system's temporary directory, and its
// removal with everything in it.
std::string MakeTempDir();
void RemoveTree(const std::string &path);

// Names of the files in a directory (not recursive), sorted.
std::vector<std::string> ListDir(const std::string &path);

// Whole content of a file ("" when it cannot be read).
std::string ReadFile(const std::string &path);

// Number of non-overlapping occurrences of needle in text.
size_t CountOccurrences(const std::string &text, const std::string &needle);
