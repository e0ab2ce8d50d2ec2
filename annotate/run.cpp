// A whole annotation run: reading the file, the worker processes of --jobs,
// the progress line, and the output files, each written beside its final
// name and renamed into place when complete (base/replace.h).
#include <poll.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

#include "annotate/annotate.h"
#include "base/output.h"
#include "base/replace.h"
#include "base/settings.h"

namespace {

// Milliseconds of a monotonic clock, for the progress line and the summary.
uint32_t NowMs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  // Cut to 32 bits, the count wraps after about 49 days. Callers use only differences of two
  // readings, which unsigned arithmetic keeps right across one wrap.
  return static_cast<uint32_t>(uint64_t(now.tv_sec) * 1000u + uint64_t(now.tv_nsec) / 1000000u);
}

// --- Output files -------------------------------------------------------------

struct OutputFile {
  std::string path;  // the name given
  // WriteText and CommitOutput take a null file in here as an output that was not asked for, and
  // report success.
  Replacement file;  // written beside its target, renamed into place at the end
};

// The worker processes of the run, for the signal handlers (lock-free words,
// which a handler on any thread may read).
constexpr int MaxWorkers = 256;
struct WorkerPids {
  std::atomic<pid_t> pid[MaxWorkers];
  std::atomic<int> count;
};
WorkerPids Workers;

void KillWorkers(int signal) {
  const int count = Workers.count.load();
  for (int k = 0; k < count && k < MaxWorkers; k++) {
    const pid_t pid = Workers.pid[k].load();
    // A slot of 0 means the worker has been reaped. It must be skipped, as kill with pid 0 would
    // signal the whole process group of the program itself.
    if (pid > 0) kill(pid, signal);
  }
}

// The command line's handler of SIGINT and SIGTERM: the workers, the
// temporary files and the program end at once.
void EndRunAndDie(int signal) {
  KillWorkers(SIGKILL);
  RemovePendingReplacements();
  // With the default action back in place, raising the signal again lets the shell see a program
  // ended by that signal instead of one that exited.
  std::signal(signal, SIG_DFL);
  raise(signal);
}

// The console's handler: the run stops, the console goes on.
std::atomic<int> ConsoleInterrupt(0);
// The flag stops the loops in RunAnnotate and RunWorkers, and the interrupt call is for a search
// in this process. Killed workers close their pipes, which wakes the poll that waits on them.
void StopConsoleRun(int) {
  ConsoleInterrupt = 1;
  InterruptAnalysis();
  KillWorkers(SIGKILL);
}

bool OpenOutput(OutputFile &out, const std::string &path, std::string &error) {
  out.path = path;
  if (BeginReplacement(out.file, path)) return true;
  error = "cannot write " + path + ": " + std::strerror(errno);
  return false;
}

void AbandonOutput(OutputFile &out) { DiscardReplacement(out.file); }

// Reports success for an output that was never opened, so RunAnnotate can commit the three in one
// chain without asking which were wanted.
bool CommitOutput(OutputFile &out, std::string &error) {
  if (!out.file.file) return true;
  if (FinishReplacement(out.file, nullptr)) return true;
  error = "cannot write " + out.path + ": " + std::strerror(errno);
  return false;
}

// Writes text made valid UTF-8, whatever bytes the input file held.
bool WriteText(OutputFile &out, const std::string &text) {
  if (!out.file.file) return true;
  const std::string valid = ValidUtf8(text);
  // The length compared is that of the converted text, since replacing bad bytes can change the
  // size. An empty text writes 0 of 0 bytes and counts as success.
  return std::fwrite(valid.data(), 1, valid.size(), out.file.file) == valid.size();
}

// --- The outputs, in game order -------------------------------------------------

struct RunOutputs {
  // Both pointers refer to objects of RunAnnotate's caller or frame, which must outlive this
  // struct.
  const std::vector<PgnGame> *games;
  const AnnotateOptions *options;
  OutputFile pgn, html, jsonl;
  uint32_t next = 0;  // index of the next game to write
  // Games that finished ahead of their turn, by index. An entry leaves when next reaches it.
  std::map<uint32_t, GameAnalysis> pending;
  uint64_t moves = 0;
  uint32_t marks[3] = {0, 0, 0};  // ?!, ?, ??
  // Once set it stays set. WriteGame has no error text to hand on, so RunAnnotate looks at this
  // flag and supplies the message.
  bool failed = false;
};

void WriteGame(RunOutputs &outputs, const GameAnalysis &analysis) {
  const PgnGame &game = (*outputs.games)[analysis.game];
  const AnnotateOptions &options = *outputs.options;
  bool good = WriteText(outputs.pgn, AnnotatedGameText(game, analysis, options));
  // The call stands before "&& good" so that this output is still written after the one above has
  // failed; the other way round it would be skipped.
  good = WriteText(outputs.jsonl, GameJsonLines(game, analysis, options)) && good;
  if (outputs.html.file.file)
    good = WriteText(outputs.html, ReportGame(game, analysis, options)) && good;
  if (!good) outputs.failed = true;
  outputs.moves += game.moves.size();
  for (uint32_t i = 0; i < game.moves.size(); i++) {
    // The marks come from the same JudgeMove as those in the report, so the summary line and the
    // page count alike.
    const std::string nag = JudgeMove(game, analysis, i, options).nag;
    if (nag == "?!") outputs.marks[0]++;
    if (nag == "?") outputs.marks[1]++;
    if (nag == "??") outputs.marks[2]++;
  }
}

// Takes a finished game; writes it and every game after it that is ready.
void AcceptGame(RunOutputs &outputs, GameAnalysis &&analysis) {
  // The index is copied before the analysis is moved into the map. If next is 2 and game 3 arrives
  // first, it waits; when game 2 arrives, both are written in one call.
  const uint32_t index = analysis.game;
  outputs.pending.emplace(index, std::move(analysis));
  for (;;) {
    auto found = outputs.pending.find(outputs.next);
    if (found == outputs.pending.end()) break;
    WriteGame(outputs, found->second);
    outputs.pending.erase(found);
    outputs.next++;
  }
}

// --- Progress -------------------------------------------------------------------

struct ProgressLine {
  bool enabled = false;
  const std::vector<PgnGame> *games = nullptr;
  uint32_t jobs = 1;
  uint64_t total = 0;  // positions of the run
  uint64_t done = 0;
  // The highest position reported so far for each game, by index, so that done can grow by
  // differences.
  std::vector<uint32_t> positionsDone;  // per game
  uint32_t gamesDone = 0;
  uint32_t startMs = 0;
  uint32_t shownMs = 0;
  uint32_t game = 0, position = 0;  // the latest report
};

std::string Clock(uint64_t seconds) {
  char text[32];
  // 59 seconds read "0:59" and 3725 seconds "1:02:05"; the hours appear only from 3600 on.
  if (seconds >= 3600) {
    std::snprintf(text, sizeof text, "%u:%02u:%02u", unsigned(seconds / 3600),
                  unsigned(seconds / 60 % 60), unsigned(seconds % 60));
  } else {
    std::snprintf(text, sizeof text, "%u:%02u", unsigned(seconds / 60), unsigned(seconds % 60));
  }
  return text;
}

void ShowProgress(ProgressLine &line, bool force) {
  if (!line.enabled) return;
  const uint32_t now = NowMs();
  // Redraws at most five times a second unless forced, however fast the reports come in.
  if (!force && now - line.shownMs < 200) return;
  line.shownMs = now;
  const PgnGame &game = (*line.games)[line.game];
  const uint32_t moves = static_cast<uint32_t>(game.moves.size());
  // Positions count from 0 and there is one more of them than moves. In a game of 40 moves
  // position 0 shows as move 1, and the final position 40 still shows as move 40.
  const uint32_t move = line.position < moves ? line.position + 1 : moves;
  std::string left = "--:--";
  if (line.done > 0) {
    const uint64_t elapsed = now - line.startMs;
    // Assumes the remaining positions take as long as those done, rounded up to a second: 50 of
    // 200 positions in 10 s leave 30 s. The test above keeps done from being zero here.
    left = Clock((elapsed * (line.total - line.done) / line.done + 999) / 1000);
  }
  char text[256];
  std::snprintf(text, sizeof text, "\rannotate: game %u of %u, move %u of %u", line.game + 1,
                unsigned(line.games->size()), move, moves);
  std::string message = text;
  if (line.jobs > 1) {
    std::snprintf(text, sizeof text, " (%u jobs, %u games done)", line.jobs, line.gamesDone);
    message += text;
  }
  // The carriage return at the front redraws the line in place, and the escape sequence erases
  // what a longer earlier text left behind.
  message += ", about " + left + " left\033[K";
  std::fputs(message.c_str(), stderr);
  std::fflush(stderr);
}

void NoteProgress(ProgressLine &line, uint32_t game, uint32_t position) {
  // Only an advance counts: going from 3 to 5 adds 2, while a repeated report or a worker's
  // opening report of position 0 adds nothing. The reports of several workers may therefore mix in
  // any order.
  if (game < line.positionsDone.size() && position > line.positionsDone[game]) {
    line.done += position - line.positionsDone[game];
    line.positionsDone[game] = position;
  }
  line.game = game;
  line.position = position;
  ShowProgress(line, false);
}

void InProcessProgress(void *context, uint32_t game, uint32_t position) {
  NoteProgress(*static_cast<ProgressLine *>(context), game, position);
}

// --- Worker processes -------------------------------------------------------------

void PutWord(std::string &out, uint32_t word) {
  // Low byte first, as GetWord reads it: 258 becomes the bytes 2, 1, 0, 0.
  for (int i = 0; i < 4; i++) out += static_cast<char>((word >> (8 * i)) & 0xFF);
}

bool GetWord(const std::string &in, size_t &pos, uint32_t &word) {
  if (pos + 4 > in.size()) return false;
  word = 0;
  // The cast to unsigned char matters where plain char is signed: a byte from 0x80 up would
  // otherwise spread its sign bit over the upper bytes of the word.
  for (int i = 0; i < 4; i++) word |= uint32_t(static_cast<unsigned char>(in[pos + i])) << (8 * i);
  pos += 4;
  return true;
}

bool WriteAll(int fd, const std::string &data) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = write(fd, data.data() + done, data.size() - done);
    // A signal may interrupt the write, and a pipe may take only part of the data. The first is
    // tried again, and the second goes on from the bytes already sent.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Messages from a worker: 'P' game position (progress), 'G' game analysis.
std::string EncodeAnalysis(const GameAnalysis &analysis) {
  std::string body;
  PutWord(body, analysis.game);
  PutWord(body, static_cast<uint32_t>(analysis.positions.size()));
  for (const PositionAnalysis &a : analysis.positions) {
    // Kind goes in the low byte and side in the bits above it; DecodeAnalysis takes them apart in
    // the same way. The order of the five words must match there too.
    PutWord(body, a.kind | uint32_t(a.side) << 8);
    PutWord(body, a.best);
    PutWord(body, static_cast<uint32_t>(a.score));
    PutWord(body, static_cast<uint32_t>(a.depth));
    PutWord(body, static_cast<uint32_t>(a.pv.size()));
    body += a.pv;
  }
  // A message is one type byte, a length word and the body. TakeMessages relies on that header of
  // 5 bytes, and progress messages use it as well.
  std::string message = "G";
  PutWord(message, static_cast<uint32_t>(body.size()));
  return message + body;
}

bool DecodeAnalysis(const std::string &body, GameAnalysis &analysis) {
  size_t pos = 0;
  uint32_t count = 0;
  if (!GetWord(body, pos, analysis.game) || !GetWord(body, pos, count)) return false;
  analysis.positions.clear();
  for (uint32_t i = 0; i < count; i++) {
    PositionAnalysis a;
    uint32_t kindSide, best, score, depth, length;
    if (!GetWord(body, pos, kindSide) || !GetWord(body, pos, best) || !GetWord(body, pos, score) ||
        !GetWord(body, pos, depth) || !GetWord(body, pos, length) || pos + length > body.size())
      return false;
    a.kind = static_cast<uint8_t>(kindSide & 0xFF);
    a.side = static_cast<uint8_t>(kindSide >> 8);
    a.best = best;
    a.score = static_cast<int32_t>(score);
    a.depth = static_cast<int32_t>(depth);
    a.pv = body.substr(pos, length);
    pos += length;
    analysis.positions.push_back(std::move(a));
  }
  // Bytes left over after the last position mean that the count and the body disagree, so the
  // message is refused.
  return pos == body.size();
}

struct WorkerProgress {
  int fd;
};

void WorkerReportsProgress(void *context, uint32_t game, uint32_t position) {
  std::string message = "P";
  PutWord(message, 8);
  PutWord(message, game);
  PutWord(message, position);
  // The worker is a forked copy of the program, so it leaves through _exit: the exit handlers and
  // stream buffers it inherited belong to the parent.
  if (!WriteAll(static_cast<WorkerProgress *>(context)->fd, message)) _exit(1);
}

// The body of a worker: whole games, taken one at a time from the shared
// counter, until none is left.
[[noreturn]] void RunWorker(int fd, pid_t parent, std::atomic<uint32_t> *nextGame,
                            const std::vector<PgnGame> &games, const AnnotateOptions &options,
                            uint32_t hashBytes) {
  // The handlers inherited from the parent would make a worker kill its siblings and remove the
  // run's temporary files, so the defaults are restored first.
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
  // A worker never outlives the run: it ends with the process that started it.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // If the parent ended before the call above took effect, no death signal would come. The changed
  // parent pid gives this away.
  if (getppid() != parent) _exit(1);
  AnnotationRunState state;
  if (!BeginAnnotationRun(state, hashBytes)) _exit(3);
  WorkerProgress progress = {fd};
  for (;;) {
    // The atomic addition gives each index to one worker, so long and short games spread
    // themselves over the workers. A worker stops at the first index past the end.
    const uint32_t index = nextGame->fetch_add(1);
    if (index >= games.size()) break;
    // The game taken, before its first search.
    WorkerReportsProgress(&progress, index, 0);
    const GameAnalysis analysis =
        AnalyseGame(games[index], index, options.limits, WorkerReportsProgress, &progress);
    if (!WriteAll(fd, EncodeAnalysis(analysis))) _exit(1);
  }
  close(fd);
  _exit(0);
}

struct WorkerLink {
  // Becomes -1 once the worker has been reaped, as fd does once the pipe is closed; the final
  // clean-up goes by both.
  pid_t pid = -1;
  int fd = -1;
  // Bytes read but not yet taken as messages. A read may end in the middle of a message, and the
  // rest is appended later.
  std::string buffer;
  uint32_t game = 0;  // the game it reported last
  bool reported = false;
};

// Takes the complete messages out of a worker's buffer.
bool TakeMessages(WorkerLink &worker, RunOutputs &outputs, ProgressLine &progress) {
  for (;;) {
    size_t pos = 1;
    uint32_t length = 0;
    // Type and length take 5 bytes. With fewer there is nothing to decode yet, which is no error;
    // a whole progress message has 5 + 8 = 13 bytes.
    if (worker.buffer.size() < 5) return true;
    GetWord(worker.buffer, pos, length);
    if (worker.buffer.size() < 5 + size_t(length)) return true;
    const char type = worker.buffer[0];
    const std::string body = worker.buffer.substr(5, length);
    worker.buffer.erase(0, 5 + size_t(length));
    if (type == 'P') {
      size_t p = 0;
      uint32_t game = 0, position = 0;
      if (!GetWord(body, p, game) || !GetWord(body, p, position)) return false;
      worker.game = game;
      worker.reported = true;
      NoteProgress(progress, game, position);
    } else if (type == 'G') {
      GameAnalysis analysis;
      // The game index and the number of positions are checked before AcceptGame, because
      // WriteGame uses the index as it stands and reads one position more than there are moves.
      if (!DecodeAnalysis(body, analysis) || analysis.game >= outputs.games->size() ||
          analysis.positions.size() != (*outputs.games)[analysis.game].moves.size() + 1)
        return false;
      progress.gamesDone++;
      AcceptGame(outputs, std::move(analysis));
    } else {
      return false;
    }
  }
}

// Annotates the games in jobs worker processes; false when one failed.
bool RunWorkers(const std::vector<PgnGame> &games, const AnnotateOptions &options,
                uint32_t hashBytes, RunOutputs &outputs, ProgressLine &progress,
                std::string &error) {
  // A shared mapping stays one piece of memory across fork. In ordinary memory each worker would
  // count on its own copy, and all of them would annotate every game.
  void *shared = mmap(nullptr, sizeof(std::atomic<uint32_t>), PROT_READ | PROT_WRITE,
                      MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED) {
    error = std::string("cannot share memory with the workers: ") + std::strerror(errno);
    return false;
  }
  std::atomic<uint32_t> *nextGame = new (shared) std::atomic<uint32_t>(0);
  std::vector<WorkerLink> workers;
  bool good = true;
  // Text still buffered at the fork would exist in each child as well, so the open streams are
  // emptied first.
  std::fflush(nullptr);
  const pid_t parent = getpid();
  Workers.count = 0;
  for (uint32_t j = 0; j < options.jobs && good; j++) {
    int fds[2];
    if (pipe(fds) != 0) {
      error = std::string("cannot start a worker: ") + std::strerror(errno);
      good = false;
      break;
    }
    const pid_t pid = fork();
    if (pid < 0) {
      error = std::string("cannot start a worker: ") + std::strerror(errno);
      close(fds[0]);
      close(fds[1]);
      good = false;
      break;
    }
    if (pid == 0) {
      close(fds[0]);
      // The child inherits the read ends of the workers started before it. Kept open here, they
      // would hide from those workers that the parent had stopped reading.
      for (const WorkerLink &other : workers) close(other.fd);
      RunWorker(fds[1], parent, nextGame, games, options, hashBytes);
    }
    // The parent gives up its copy of the write end. While it stayed open, the pipe would show no
    // end of file when the worker finished, and later workers would inherit it.
    close(fds[1]);
    WorkerLink link;
    link.pid = pid;
    link.fd = fds[0];
    workers.push_back(link);
    // The pid is stored before the count is raised, so a handler that runs between the two lines
    // does not read a slot that is not filled yet.
    Workers.pid[j] = pid;
    Workers.count = int(j + 1);
  }
  // Read every worker until its pipe closes.
  size_t open = workers.size();
  while (good && open > 0 && !ConsoleInterrupt) {
    std::vector<pollfd> polls;
    std::vector<size_t> which;
    for (size_t k = 0; k < workers.size(); k++) {
      if (workers[k].fd < 0) continue;
      polls.push_back(pollfd{workers[k].fd, POLLIN, 0});
      // Closed pipes are left out of polls, so the two indexes drift apart; which leads from a
      // poll entry back to its worker.
      which.push_back(k);
    }
    // The timeout brings the loop round four times a second even when no worker reports, to look
    // at ConsoleInterrupt and refresh the time left.
    const int ready = poll(polls.data(), polls.size(), 250);
    if (ready < 0 && errno != EINTR) {
      error = std::string("cannot read from the workers: ") + std::strerror(errno);
      good = false;
      break;
    }
    ShowProgress(progress, false);
    // After a timeout or an interrupted poll there is nothing to read, and a read could block.
    for (size_t p = 0; p < polls.size() && ready > 0; p++) {
      // A hang-up can arrive while data is still in the pipe. The read below goes on delivering it
      // and returns 0 only when the pipe is drained, so a worker's last analysis is not lost.
      if (!(polls[p].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      WorkerLink &worker = workers[which[p]];
      char chunk[65536];
      const ssize_t n = read(worker.fd, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        close(worker.fd);
        worker.fd = -1;
        open--;
        // A worker closes its pipe when it ends: a worker that did not end
        // well stops the whole run now.
        int status = 0;
        if (waitpid(worker.pid, &status, 0) == worker.pid) {
          // Reaped: its number may be reused, so no handler may signal it.
          Workers.pid[which[p]] = 0;
          worker.pid = -1;
          if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            error = "worker " + std::to_string(which[p] + 1) + " of " +
                    std::to_string(workers.size()) +
                    (WIFSIGNALED(status)
                         ? " was killed by signal " + std::to_string(WTERMSIG(status))
                         : " failed with status " + std::to_string(WEXITSTATUS(status)));
            if (worker.reported)
              error += " while it annotated game " +
                       std::to_string((*outputs.games)[worker.game].number);
            error += "; the run is stopped and no output is written";
            good = false;
            break;
          }
        }
        continue;
      }
      worker.buffer.append(chunk, static_cast<size_t>(n));
      if (!TakeMessages(worker, outputs, progress)) {
        error = "a worker sent a damaged message";
        good = false;
        break;
      }
    }
  }
  if (ConsoleInterrupt) good = false;
  for (size_t k = 0; k < workers.size(); k++) {
    WorkerLink &worker = workers[k];
    // After a failure the others are still searching, and waiting for them without this kill could
    // take long. The pid test matters, since kill with -1 would signal every process the user may
    // signal.
    if (!good && worker.pid > 0) kill(worker.pid, SIGKILL);
    if (worker.fd >= 0) close(worker.fd);
    int status = 0;
    if (worker.pid > 0 && waitpid(worker.pid, &status, 0) == worker.pid) {
      Workers.pid[k] = 0;
      if (good && (!WIFEXITED(status) || WEXITSTATUS(status) != 0)) {
        error = WIFSIGNALED(status)
                    ? "a worker was killed by signal " + std::to_string(WTERMSIG(status))
                    : "a worker failed (status " + std::to_string(WEXITSTATUS(status)) + ")";
        good = false;
      }
    }
  }
  // The object was built by placement new, so it is destroyed by hand before its memory is
  // unmapped. All the workers have been waited for by now.
  nextGame->~atomic();
  munmap(shared, sizeof(std::atomic<uint32_t>));
  // Workers that ended well do not prove that all games arrived. The index next reaches the size
  // only when the last game has been written in order.
  if (good && outputs.next != games.size()) {
    error = "the workers did not annotate every game";
    good = false;
  }
  return good;
}

bool ReadWholeFile(const std::string &path, std::string &text, std::string &error) {
  FILE *file = std::fopen(path.c_str(), "rb");
  if (!file) {
    error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  char chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, n);
  const bool failed = std::ferror(file) != 0;
  // Closing the file may change errno, so the reason for the failed read is saved first.
  const int savedErrno = errno;
  std::fclose(file);
  if (failed) {
    error = "cannot read " + path + ": " + std::strerror(savedErrno);
    return false;
  }
  return true;
}

// Errors go to standard error on the command line, to the console's output
// in the console.
void ReportRunError(bool console, const std::string &message) {
  if (console) {
    ReportError("annotate", message.c_str());
  } else {
    std::fprintf(stderr, "kelvo annotate: %s\n", message.c_str());
  }
}

// A name for comparing files: the file a write to name replaces, with its
// folder's links resolved when the folder exists.
std::string ComparableName(const std::string &name) {
  const std::string target = ReplacementTarget(name);
  const size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : target.substr(0, slash + 1);
  // Only the folder is resolved, because the output file itself need not exist yet. Given a null
  // buffer, realpath allocates the result, which is freed below.
  char *real = realpath(folder.c_str(), nullptr);
  if (!real) return target;
  // For a name without a slash, npos + 1 wraps to 0 and the whole name is kept behind the resolved
  // current folder.
  const std::string result = std::string(real) + "/" + target.substr(slash + 1);
  std::free(real);
  return result;
}

// Whether writing to a replaces the file b names (or reading b reads the
// file writing to a replaces).
bool SameFile(const std::string &a, const std::string &b) {
  struct stat sa, sb;
  // When both names exist, device and inode decide, which also catches hard links that no
  // comparison of names would find.
  if (stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0)
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  return ComparableName(a) == ComparableName(b);
}

// Outputs that would overwrite the input or each other: the reason, or "".
std::string OutputClash(const AnnotateOptions &options) {
  const struct {
    const char *what;
    const std::string *name;
  } outputs[] = {
      {"--out", &options.output}, {"--html", &options.html}, {"--jsonl", &options.jsonl}};
  for (const auto &out : outputs) {
    if (!out.name->empty() && SameFile(*out.name, options.input))
      return std::string("the output ") + out.what + " " + *out.name + " is the input file " +
             options.input;
  }
  for (size_t i = 0; i < 3; i++) {
    for (size_t k = i + 1; k < 3; k++) {
      if (outputs[i].name->empty() || outputs[k].name->empty()) continue;
      if (SameFile(*outputs[i].name, *outputs[k].name))
        return std::string("the outputs ") + outputs[i].what + " and " + outputs[k].what +
               " name one file: " + *outputs[k].name;
    }
  }
  return "";
}

}  // namespace

// Returns 0 on success, 1 when the run fails and 2 when the options clash. The new texts go to
// files beside their targets, and the renames come last, so a failure before them leaves the old
// files in place.
int RunAnnotate(const AnnotateOptions &options, bool console) {
  std::string error;
  std::string text;
  // This has to come before the outputs are opened, as a run that named its input as an output
  // would end by replacing it.
  const std::string clash = OutputClash(options);
  if (!clash.empty()) {
    ReportRunError(console, clash);
    return 2;
  }
  if (!ReadWholeFile(options.input, text, error)) {
    ReportRunError(console, error);
    return 1;
  }
  std::vector<PgnGame> games = ReadPgnGames(text);
  text.clear();
  // Clearing alone would keep the memory, which is as large as the input file, through the whole
  // run.
  text.shrink_to_fit();
  if (games.empty()) {
    ReportRunError(console, "no games in " + options.input);
    return 1;
  }
  if (options.shardCount > 1) {
    // This shard's games: K, K + N, ... of the file, numbered as in the file.
    std::vector<PgnGame> shard;
    // The shard index counts from 1: shard 2 of 3 takes the indexes 1, 4, 7, which are games 2, 5
    // and 8. With fewer games than that the shard is empty and the run goes on.
    for (size_t g = options.shardIndex - 1; g < games.size(); g += options.shardCount)
      shard.push_back(std::move(games[g]));
    games = std::move(shard);
  }
  // Input faults are errors of the file, told once and for all; the games
  // concerned are annotated up to them.
  for (const PgnGame &game : games) {
    if (game.error.empty()) continue;
    char where[128];
    std::snprintf(where, sizeof where, "%s: game %u (line %u): ", options.input.c_str(),
                  game.number, game.line);
    ReportRunError(console, where + game.error + "; annotated up to there");
  }

  RunOutputs outputs;
  outputs.games = &games;
  outputs.options = &options;
  // An optional output with an empty name counts as opened. The chain stops at the first failure,
  // so error describes that one.
  const bool opened = OpenOutput(outputs.pgn, options.output, error) &&
                      (options.html.empty() || OpenOutput(outputs.html, options.html, error)) &&
                      (options.jsonl.empty() || OpenOutput(outputs.jsonl, options.jsonl, error));
  if (!opened) {
    AbandonOutput(outputs.pgn);
    AbandonOutput(outputs.html);
    AbandonOutput(outputs.jsonl);
    ReportRunError(console, error);
    return 1;
  }
  // Both flags are cleared before the handlers go in. An interrupt left from an earlier console
  // run would stop this one at once, and clearing them later could lose a new one.
  ConsoleInterrupt = 0;
  ClearAnalysisInterrupt();
  void (*const handler)(int) = console ? StopConsoleRun : EndRunAndDie;
  void (*const previousInt)(int) = std::signal(SIGINT, handler);
  void (*const previousTerm)(int) = std::signal(SIGTERM, handler);
  if (outputs.html.file.file && !WriteText(outputs.html, ReportHead(games, options)))
    outputs.failed = true;

  ProgressLine progress;
  progress.enabled = isatty(STDERR_FILENO) != 0;
  progress.games = &games;
  progress.jobs = options.jobs;
  progress.positionsDone.assign(games.size(), 0);
  // The final position of a game is analysed too, hence one more than its moves.
  for (const PgnGame &game : games) progress.total += game.moves.size() + 1;
  progress.startMs = NowMs();

  // The command line's table is made here (each worker makes its own); the
  // console keeps its table unless another size is asked for.
  uint32_t hashBytes = options.hashMb * 1048576u;
  if (!console && hashBytes == 0) hashBytes = Settings.hashBytes;
  // More workers than games would have nothing to do: 8 jobs for 3 games become 3. A result of 1
  // needs no worker and runs in this process.
  uint32_t jobs = options.jobs < games.size() ? options.jobs : uint32_t(games.size());
  if (jobs == 0) jobs = 1;  // a shard without games
  AnnotationRunState state;
  bool good = BeginAnnotationRun(state, jobs == 1 ? hashBytes : 0);
  if (!good) error = "cannot allocate the transposition table";
  if (good && jobs == 1) {
    for (uint32_t g = 0; g < games.size() && !outputs.failed && !ConsoleInterrupt; g++) {
      GameAnalysis analysis =
          AnalyseGame(games[g], g, options.limits, InProcessProgress, &progress);
      // The analysis returned after an interrupt may be cut short, so it is dropped instead of
      // being written.
      if (ConsoleInterrupt) break;
      progress.gamesDone++;
      AcceptGame(outputs, std::move(analysis));
    }
  } else if (good) {
    AnnotateOptions jobOptions = options;
    jobOptions.jobs = jobs;
    good = RunWorkers(games, jobOptions, hashBytes, outputs, progress, error);
  }
  EndAnnotationRun(state);
  if (progress.enabled) std::fputs("\r\033[K", stderr);
  // This replaces whatever RunWorkers reported, because the handler kills the workers and their
  // deaths would otherwise appear as the reason.
  if (ConsoleInterrupt) {
    error = "interrupted; no output is written, old files are left as they were";
    good = false;
  }

  if (good && outputs.failed) {
    error = "cannot write the output";
    good = false;
  }
  if (good && outputs.html.file.file && !WriteText(outputs.html, ReportFoot())) {
    error = "cannot write " + options.html;
    good = false;
  }
  if (good) {
    // Reached only when every text, the foot of the page included, has been written.
    good = CommitOutput(outputs.pgn, error) && CommitOutput(outputs.html, error) &&
           CommitOutput(outputs.jsonl, error);
  }
  // Done after success and failure alike, since an output whose commit failed or was not reached
  // still has its temporary file.
  AbandonOutput(outputs.pgn);
  AbandonOutput(outputs.html);
  AbandonOutput(outputs.jsonl);
  // The old handlers return only after the temporary files are dealt with, because until then
  // EndRunAndDie may have to remove them.
  std::signal(SIGINT, previousInt);
  std::signal(SIGTERM, previousTerm);
  ClearAnalysisInterrupt();
  if (!good) {
    ReportRunError(console, error);
    return 1;
  }
  char summary[512];
  std::snprintf(summary, sizeof summary,
                "annotated %u %s, %llu moves in %s: %u ?!, %u ?, %u ?? -> %s\n",
                unsigned(games.size()), games.size() == 1 ? "game" : "games",
                static_cast<unsigned long long>(outputs.moves),
                Clock((NowMs() - progress.startMs + 500) / 1000).c_str(), outputs.marks[0],
                outputs.marks[1], outputs.marks[2], options.output.c_str());
  if (console) {
    Print("%s", summary);
  } else if (progress.enabled) {
    // The summary is meant for someone at a terminal; with standard error redirected, a successful
    // run prints nothing.
    std::fputs(summary, stderr);
  }
  return 0;
}

int AnnotateCommandLine(int argc, char **argv) {
  std::vector<std::string> words;
  // The first two words are the program's name and the command, so the options start at index 2.
  for (int i = 2; i < argc; i++) words.push_back(argv[i]);
  AnnotateOptions options;
  std::string error;
  if (!ParseAnnotateOptions(words, options, error)) {
    std::fprintf(stderr, "kelvo annotate: %s\n%s", error.c_str(), AnnotateUsage);
    return 2;
  }
  if (options.help) {
    // Help that was asked for is a normal result and goes to standard output with status 0; after
    // a bad option the same text goes to standard error with status 2.
    std::fputs(AnnotateUsage, stdout);
    return 0;
  }
  return RunAnnotate(options, false);
}
