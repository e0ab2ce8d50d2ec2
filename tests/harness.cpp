/*
 * Starts the program under test as a child process, feeds it input and collects what it prints, so
 * that tests can check whole console sessions. Each wait loop goes through one polling step that
 * appends new output and error text to the process record, and a cursor in the output marks how
 * far expectations have already matched. A session is started, then sent to and waited on in turn,
 * and must end with the stop call, which kills a surviving child and closes the descriptors. Small
 * helpers for scratch directories, files and text serve the tests around it.
 */
#include "tests/harness.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>

namespace {

// Steady time, so that a change of the wall clock neither stretches nor cuts a deadline.
int64_t NowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

[[noreturn]] void ExecKelvo(const KelvoOptions &options) {
  // The directory changes before the exec, so a relative binary path is looked up from workDir.
  if (!options.workDir.empty() && chdir(options.workDir.c_str()) != 0) _exit(126);
  std::string binary = options.binary.empty() ? std::string(KELVO_BINARY) : options.binary;
  std::vector<char *> argv;
  // The pointers borrow from binary and options.args, both of which outlive the execv call.
  argv.push_back(const_cast<char *>(binary.c_str()));
  for (const std::string &arg : options.args) argv.push_back(const_cast<char *>(arg.c_str()));
  argv.push_back(nullptr);
  // The test runner may ignore signals; the program starts with the defaults.
  signal(SIGINT, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
  // StartKelvo leaves SIGPIPE ignored in the runner, and an ignored signal stays ignored across
  // execv.
  signal(SIGPIPE, SIG_DFL);
  execv(binary.c_str(), argv.data());
  // Reached only when execv fails. _exit keeps the forked copy of the test from running exit
  // handlers or flushing buffers it shares with the parent.
  _exit(127);
}

// Reads what is available on one descriptor into text; false at its end.
bool Drain(int fd, std::string &text, bool stripReturns) {
  char buffer[65536];
  ssize_t n = read(fd, buffer, sizeof buffer);
  if (n > 0) {
    for (ssize_t i = 0; i < n; i++) {
      if (!(stripReturns && buffer[i] == '\r')) text.push_back(buffer[i]);
    }
    return true;
  }
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
  return false;  // end of file, or EIO on a pty whose other side is gone
}

// One round of waiting for output: at most waitMs milliseconds.
void Pump(KelvoProcess &process, int waitMs) {
  // One round does at most one read per descriptor, so callers loop. A descriptor that has ended
  // becomes -1 and is left out of later rounds.
  struct pollfd fds[2];
  int count = 0;
  if (process.outputFd >= 0) fds[count++] = {process.outputFd, POLLIN, 0};
  if (process.errorFd >= 0) fds[count++] = {process.errorFd, POLLIN, 0};
  if (count == 0) {
    // With nothing left to poll, a short sleep keeps the loop in WaitExit from spinning until the
    // child is gone.
    if (waitMs > 0) usleep(static_cast<useconds_t>(std::min(waitMs, 20)) * 1000);
    return;
  }
  int ready = poll(fds, static_cast<nfds_t>(count), waitMs);
  if (ready <= 0) return;
  for (int i = 0; i < count; i++) {
    // A hang-up must be read too: text may still be waiting, and only a read that finds the end
    // closes the descriptor.
    if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    if (fds[i].fd == process.outputFd) {
      if (!Drain(process.outputFd, process.output, process.terminal)) {
        // On a terminal both directions share one descriptor, so it stays open here for StopKelvo
        // to close through inputFd.
        if (process.outputFd != process.inputFd) close(process.outputFd);
        process.outputFd = -1;
      }
    } else {
      if (!Drain(process.errorFd, process.errors, false)) {
        close(process.errorFd);
        process.errorFd = -1;
      }
    }
  }
}

// Looks for expect at or after from, as plain text or, with the prefix "re:", as a regular
// expression in which ^ and $ also match at line breaks. end is set only on success, to the
// position just past the match.
bool FindAfter(const std::string &text, size_t from, const std::string &expect, size_t *end) {
  if (from > text.size()) return false;
  if (expect.compare(0, 3, "re:") == 0) {
    std::regex pattern(expect.substr(3), std::regex::ECMAScript | std::regex::multiline);
    std::smatch match;
    // Positions in the match count from the start of this copy, hence the added from: with from
    // 10, a match at 4 of length 3 ends at 17.
    std::string rest = text.substr(from);
    if (!std::regex_search(rest, match, pattern)) return false;
    *end = from + static_cast<size_t>(match.position(0) + match.length(0));
    return true;
  }
  size_t at = text.find(expect, from);
  if (at == std::string::npos) return false;
  *end = at + expect.size();
  return true;
}

}  // namespace

bool StartKelvo(KelvoProcess &process, const KelvoOptions &options) {
  process = KelvoProcess();
  process.terminal = options.terminal;
  int errorPipe[2];
  if (pipe(errorPipe) != 0) return false;

  if (options.terminal) {
    // A terminal without echo (the test reads only the program's output) and
    // without the \n to \r\n translation.
    struct termios settings;
    memset(&settings, 0, sizeof settings);
    settings.c_iflag = ICRNL;
    settings.c_oflag = 0;
    settings.c_cflag = CS8 | CREAD;
    // Canonical mode makes the EOF character work, and ISIG turns character 3 into SIGINT.
    settings.c_lflag = ICANON | ISIG;
    settings.c_cc[VEOF] = 4;
    settings.c_cc[VINTR] = 3;
    settings.c_cc[VMIN] = 1;
    cfsetispeed(&settings, B38400);
    cfsetospeed(&settings, B38400);
    struct winsize size = {24, 80, 0, 0};
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, &settings, &size);
    if (pid < 0) {
      close(errorPipe[0]);
      close(errorPipe[1]);
      process.errors = "forkpty failed";
      return false;
    }
    if (pid == 0) {
      // forkpty has put all three standard streams on the terminal; errors move to their own pipe
      // so that they don't mix with the output.
      dup2(errorPipe[1], STDERR_FILENO);
      close(errorPipe[0]);
      close(errorPipe[1]);
      ExecKelvo(options);
    }
    process.pid = pid;
    process.inputFd = master;
    process.outputFd = master;
  } else {
    int inputPipe[2], outputPipe[2];
    if (pipe(inputPipe) != 0) return false;
    if (pipe(outputPipe) != 0) return false;
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
      dup2(inputPipe[0], STDIN_FILENO);
      dup2(outputPipe[1], STDOUT_FILENO);
      dup2(errorPipe[1], STDERR_FILENO);
      close(inputPipe[0]);
      // If the child kept this write end, it would never see the end of its own input after
      // CloseInput.
      close(inputPipe[1]);
      close(outputPipe[0]);
      close(outputPipe[1]);
      close(errorPipe[0]);
      close(errorPipe[1]);
      ExecKelvo(options);
    }
    close(inputPipe[0]);
    // While the parent holds a write end, reading never reports end of file. The same goes for the
    // error pipe below.
    close(outputPipe[1]);
    process.pid = pid;
    process.inputFd = inputPipe[1];
    process.outputFd = outputPipe[0];
  }
  close(errorPipe[1]);
  process.errorFd = errorPipe[0];
  // Drain relies on a read that returns at once. On a terminal this makes writes to the shared
  // descriptor non-blocking as well.
  fcntl(process.outputFd, F_SETFL, fcntl(process.outputFd, F_GETFL) | O_NONBLOCK);
  fcntl(process.errorFd, F_SETFL, fcntl(process.errorFd, F_GETFL) | O_NONBLOCK);
  // Writing to a program that has ended must not kill the test.
  signal(SIGPIPE, SIG_IGN);
  return true;
}

// Writes may be partial, so this loops until everything is sent. After ten seconds or a hard write
// error the rest is dropped without a report.
void SendRaw(KelvoProcess &process, const std::string &text) {
  if (process.inputFd < 0 || process.inputClosed) return;
  size_t done = 0;
  int64_t deadline = NowMillis() + 10000;
  while (done < text.size() && NowMillis() < deadline) {
    ssize_t n = write(process.inputFd, text.data() + done, text.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      Pump(process, 10);  // the program's output may be full: read it meanwhile
    } else {
      break;
    }
  }
}

void SendLine(KelvoProcess &process, const std::string &line) { SendRaw(process, line + "\n"); }

// Collects output for the whole period, ending early only once both descriptors have closed.
void ReadFor(KelvoProcess &process, int waitMs) {
  int64_t deadline = NowMillis() + waitMs;
  for (;;) {
    int64_t left = deadline - NowMillis();
    if (left <= 0) break;
    Pump(process, static_cast<int>(left));
    if (process.outputFd < 0 && process.errorFd < 0) break;
  }
}

bool WaitFor(KelvoProcess &process, const std::string &expect, int timeoutMs) {
  int64_t deadline = NowMillis() + timeoutMs;
  for (;;) {
    size_t end;
    // The search comes before the deadline and end-of-output checks, so text already received
    // still matches, even with a timeout of 0.
    if (FindAfter(process.output, process.cursor, expect, &end)) {
      // Moving past the match keeps one piece of output from satisfying two expectations.
      process.cursor = end;
      return true;
    }
    int64_t left = deadline - NowMillis();
    if (left <= 0) return false;
    if (process.outputFd < 0) {
      // No more output will come.
      return false;
    }
    Pump(process, static_cast<int>(std::min<int64_t>(left, 100)));
  }
}

void CloseInput(KelvoProcess &process) {
  if (process.inputClosed || process.inputFd < 0) return;
  if (process.terminal) {
    // End of file on a terminal in canonical mode: the EOF character at the
    // start of a line.
    SendRaw(process, "\x04");
  } else {
    close(process.inputFd);
    process.inputFd = -1;
  }
  // Set last, because SendRaw ignores a process whose input is marked closed.
  process.inputClosed = true;
}

int WaitExit(KelvoProcess &process, int timeoutMs) {
  if (process.pid < 0) return process.exitStatus;
  int64_t deadline = NowMillis() + timeoutMs;
  for (;;) {
    int status;
    pid_t done = waitpid(process.pid, &status, WNOHANG);
    if (done == process.pid) {
      process.pid = -1;
      // Collect what is still in the pipes.
      for (int i = 0; i < 50 && (process.outputFd >= 0 || process.errorFd >= 0); i++) {
        Pump(process, 20);
      }
      if (WIFEXITED(status)) {
        process.exitStatus = WEXITSTATUS(status);
      } else if (WIFSIGNALED(status)) {
        // The shell's convention: death by signal 9 gives 137. A timeout gives -1 instead.
        process.exitStatus = 128 + WTERMSIG(status);
      }
      return process.exitStatus;
    }
    if (NowMillis() >= deadline) {
      kill(process.pid, SIGKILL);
      waitpid(process.pid, &status, 0);
      process.pid = -1;
      process.exitStatus = -1;
      return -1;
    }
    Pump(process, 20);
  }
}

// Waiting after the kill leaves no zombie, and the reset to -1 makes a second call do nothing.
void StopKelvo(KelvoProcess &process) {
  if (process.pid > 0) {
    kill(process.pid, SIGKILL);
    int status;
    waitpid(process.pid, &status, 0);
    process.pid = -1;
  }
  if (process.terminal) {
    if (process.inputFd >= 0) close(process.inputFd);
  } else {
    if (process.inputFd >= 0) close(process.inputFd);
    if (process.outputFd >= 0) close(process.outputFd);
  }
  if (process.errorFd >= 0) close(process.errorFd);
  process.inputFd = process.outputFd = process.errorFd = -1;
}

::testing::AssertionResult RunTranscript(KelvoProcess &process,
                                         const std::vector<TranscriptStep> &steps, int timeoutMs) {
  // Each step may send, expect or do both. The timeout applies to each wait, not to the whole
  // transcript.
  for (size_t i = 0; i < steps.size(); i++) {
    const TranscriptStep &step = steps[i];
    if (step.send) SendLine(process, step.send);
    if (step.expect && !WaitFor(process, step.expect, timeoutMs)) {
      return ::testing::AssertionFailure()
             << "step " << i << " (sent " << (step.send ? step.send : "nothing") << "): no \""
             << step.expect << "\" after position " << process.cursor << "\n--- output ---\n"
             << process.output << "\n--- errors ---\n"
             << process.errors;
    }
  }
  return ::testing::AssertionSuccess();
}

KelvoResult RunKelvo(const KelvoOptions &options, const std::string &input, int timeoutMs) {
  KelvoProcess process;
  KelvoResult result;
  if (!StartKelvo(process, options)) {
    result.errors = process.errors;
    return result;
  }
  SendRaw(process, input);
  CloseInput(process);
  result.exitStatus = WaitExit(process, timeoutMs);
  // Closes only descriptors and the process; the collected text remains to be copied, also after a
  // timeout.
  StopKelvo(process);
  result.output = process.output;
  result.errors = process.errors;
  return result;
}

std::string MakeTempDir() {
  const char *base = getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/kelvo-test-XXXXXX";
  // mkdtemp replaces the X characters in place, so it needs a writable, terminated buffer. Failure
  // gives an empty path, which RemoveTree ignores.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (!mkdtemp(buffer.data())) return "";
  return std::string(buffer.data());
}

void RemoveTree(const std::string &path) {
  if (path.empty()) return;
  DIR *dir = opendir(path.c_str());
  if (dir) {
    while (struct dirent *entry = readdir(dir)) {
      std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      std::string full = path + "/" + name;
      struct stat info;
      // lstat does not follow links, so a link to a directory is unlinked and its target's
      // contents stay.
      if (lstat(full.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        RemoveTree(full);
      } else {
        unlink(full.c_str());
      }
    }
    closedir(dir);
  }
  // rmdir takes only an empty directory, so the entries have to go first.
  rmdir(path.c_str());
}

std::vector<std::string> ListDir(const std::string &path) {
  std::vector<std::string> names;
  DIR *dir = opendir(path.c_str());
  if (!dir) return names;
  while (struct dirent *entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  // readdir promises no order; sorting makes runs repeatable. A directory that can't be opened
  // gives an empty list.
  std::sort(names.begin(), names.end());
  return names;
}

std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  // An unreadable file and an empty one both give an empty string.
  if (!in) return "";
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

size_t CountOccurrences(const std::string &text, const std::string &needle) {
  // An empty needle would match without ever advancing. Matches don't overlap: "aa" occurs twice
  // in "aaaa", at 0 and 2.
  if (needle.empty()) return 0;
  size_t count = 0;
  for (size_t at = text.find(needle); at != std::string::npos;
       at = text.find(needle, at + needle.size())) {
    count++;
  }
  return count;
}
