// Writing beside, then renaming: see replace.h.
#include "base/replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>

namespace {

// The temporary names in use, for RemovePendingReplacements, which may run in
// a signal handler (on any thread) and so reads only this record: a name is
// complete before its slot is marked used.
constexpr int PendingSlots = 8;
constexpr size_t PendingNameSize = 4096;
struct PendingNames {
  char names[PendingSlots][PendingNameSize];
  std::atomic<int> used[PendingSlots];
};
PendingNames Pending;

// Longest part of the target's file name kept in the temporary name, so that
// the added prefix and suffix do not make a name too long for the folder.
constexpr size_t NameKept = 200;

// Records name among the pending ones; -1 when there is no room (the name is
// then only removed by the normal paths).
int RememberName(const std::string &name) {
  if (name.size() >= PendingNameSize) return -1;
  for (int i = 0; i < PendingSlots; i++) {
    if (Pending.used[i].load()) continue;
    std::memcpy(Pending.names[i], name.c_str(), name.size() + 1);
    Pending.used[i].store(1);
    return i;
  }
  return -1;
}

void ForgetName(Replacement &replacement) {
  if (replacement.slot >= 0) Pending.used[replacement.slot].store(0);
  replacement.slot = -1;
}

std::string FolderOf(const std::string &path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// "<folder>/.<name>." (the caller adds six characters).
std::string TempStem(const std::string &target) {
  const size_t slash = target.rfind('/');
  const size_t start = slash == std::string::npos ? 0 : slash + 1;
  std::string base = target.substr(start);
  if (base.size() > NameKept) base.resize(NameKept);
  return target.substr(0, start) + "." + base + ".";
}

// Copies the open file's contents into a new named file beside the target:
// for a file without a name where it cannot be given one in place.
bool CopyToNamedFile(Replacement &replacement, int from) {
  std::string pattern = TempStem(replacement.target) + "XXXXXX";
  const int fd = mkstemp(&pattern[0]);
  if (fd < 0) return false;
  replacement.temp = pattern;
  replacement.slot = RememberName(pattern);
  char chunk[65536];
  off_t at = 0;
  bool good = true;
  for (;;) {
    const ssize_t n = pread(from, chunk, sizeof chunk, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) good = false;
    if (n <= 0) break;
    for (ssize_t done = 0; done < n && good;) {
      const ssize_t w = write(fd, chunk + done, size_t(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) good = false;
      if (w > 0) done += w;
    }
    at += n;
    if (!good) break;
  }
  good = good && fchmod(fd, replacement.mode) == 0 && fsync(fd) == 0;
  const int saved = errno;
  good = close(fd) == 0 && good;
  if (!good) {
    unlink(replacement.temp.c_str());
    ForgetName(replacement);
    replacement.temp.clear();
    errno = saved;
  }
  return good;
}

// Gives the nameless file fd a hidden name beside the target.
bool NameTheFile(Replacement &replacement, int fd) {
  char fdPath[64];
  std::snprintf(fdPath, sizeof fdPath, "/proc/self/fd/%d", fd);
  const std::string stem = TempStem(replacement.target);
  static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  uint64_t x = uint64_t(now.tv_nsec) ^ uint64_t(now.tv_sec) << 20 ^ uint64_t(getpid()) << 40;
  for (int attempt = 0; attempt < 100; attempt++) {
    std::string name = stem;
    for (int k = 0; k < 6; k++) {
      x = x * 6364136223846793005ull + 1442695040888963407ull;
      name += letters[(x >> 33) % 62];
    }
    // Remembered first, so that a signal between the link and the rename
    // still finds the name.
    replacement.slot = RememberName(name);
    if (linkat(AT_FDCWD, fdPath, AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      replacement.temp = name;
      return true;
    }
    const int saved = errno;
    ForgetName(replacement);
    if (saved != EEXIST) break;
  }
  // No /proc, or a file system that links no such file: a copy instead.
  return CopyToNamedFile(replacement, fd);
}

}  // namespace

std::string ReplacementTarget(const std::string &name) {
  std::string path = name;
  for (int hops = 0; hops < 40; hops++) {
    struct stat status;
    if (lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return path;
    char link[PendingNameSize];
    const ssize_t n = readlink(path.c_str(), link, sizeof link);
    if (n <= 0 || size_t(n) >= sizeof link) return path;
    const std::string to(link, size_t(n));
    if (to[0] == '/') {
      path = to;
    } else {
      const size_t slash = path.rfind('/');
      path = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + to;
    }
  }
  return path;
}

bool BeginReplacement(Replacement &replacement, const std::string &name) {
  replacement = Replacement();
  replacement.target = ReplacementTarget(name);
  struct stat status;
  if (stat(replacement.target.c_str(), &status) == 0) {
    replacement.mode = status.st_mode & 0777;
  } else {
    const mode_t mask = umask(0);
    umask(mask);
    replacement.mode = 0666 & ~mask;
  }
  int fd = -1;
#ifdef O_TMPFILE
  fd = open(FolderOf(replacement.target).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  // A file system without nameless files, or a folder that cannot be written:
  // the named way tells which.
#endif
  if (fd < 0) {
    std::string pattern = TempStem(replacement.target) + "XXXXXX";
    fd = mkostemp(&pattern[0], O_CLOEXEC);
    if (fd < 0) return false;
    replacement.temp = pattern;
    replacement.slot = RememberName(pattern);
  }
  replacement.file = fdopen(fd, "wb");
  if (!replacement.file) {
    const int saved = errno;
    close(fd);
    DiscardReplacement(replacement);
    errno = saved;
    return false;
  }
  return true;
}

bool FinishReplacement(Replacement &replacement, ReplaceFailure *failure) {
  ReplaceFailure step = ReplaceDone;
  if (!replacement.file) {
    step = ReplaceCannotWrite;
    errno = EBADF;
  }
  // A full disk may be reported only when the buffer is flushed or the data
  // reaches the device, so both count as writing.
  if (step == ReplaceDone && (std::fflush(replacement.file) != 0 || std::ferror(replacement.file) ||
                              fsync(fileno(replacement.file)) != 0))
    step = ReplaceCannotWrite;
  if (step == ReplaceDone) {
    // The permissions are a courtesy: failing to set them stops nothing.
    (void)fchmod(fileno(replacement.file), replacement.mode);
    if (replacement.temp.empty() && !NameTheFile(replacement, fileno(replacement.file)))
      step = ReplaceCannotWrite;
  }
  int saved = errno;
  if (replacement.file && std::fclose(replacement.file) != 0 && step == ReplaceDone) {
    step = ReplaceCannotWrite;
    saved = errno;
  }
  replacement.file = nullptr;
  if (step == ReplaceDone &&
      std::rename(replacement.temp.c_str(), replacement.target.c_str()) != 0) {
    step = ReplaceCannotRename;
    saved = errno;
  }
  if (step == ReplaceDone) {
    ForgetName(replacement);
    replacement.temp.clear();
  } else {
    DiscardReplacement(replacement);
  }
  if (failure) *failure = step;
  errno = saved;
  return step == ReplaceDone;
}

void DiscardReplacement(Replacement &replacement) {
  if (replacement.file) std::fclose(replacement.file);
  replacement.file = nullptr;
  if (!replacement.temp.empty()) unlink(replacement.temp.c_str());
  replacement.temp.clear();
  ForgetName(replacement);
}

void RemovePendingReplacements() {
  for (int i = 0; i < PendingSlots; i++)
    if (Pending.used[i].load()) unlink(Pending.names[i]);
}
