// Directory lists and the folders of links of the table kinds.
#include "egtb/table_paths.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

// Removes the symbolic links in a folder of this user, then the folder (it
// stays when anything else is in it).
void RemoveFolderOfLinks(const std::string &folder) {
  struct stat info;
  // lstat doesn't follow a link, so a symbolic link bearing the folder's name fails S_ISDIR and
  // its target is left alone.
  if (lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != getuid()) {
    return;
  }
  if (DIR *dir = opendir(folder.c_str())) {
    while (const dirent *item = readdir(dir)) {
      const std::string path = folder + "/" + item->d_name;
      if (lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) unlink(path.c_str());
    }
    closedir(dir);
  }
  // rmdir fails on a folder that isn't empty, which is what keeps one holding anything besides
  // links.
  rmdir(folder.c_str());
}

}  // namespace

std::vector<std::string> SplitTablePaths(const char *list) {
  std::vector<std::string> out;
  std::string current;
  for (const char *p = list ? list : "";; ++p) {
    // The terminator counts as a separator, so the last piece is flushed before the loop ends: "
    // /a ;,/b" gives "/a" and "/b".
    if (*p == ';' || *p == ':' || *p == ',' || *p == '\0') {
      const size_t start = current.find_first_not_of(" \t\r\n");
      const size_t end = current.find_last_not_of(" \t\r\n");
      if (start != std::string::npos) out.push_back(current.substr(start, end - start + 1));
      current.clear();
      if (*p == '\0') break;
    } else {
      current += *p;
    }
  }
  return out;
}

std::string MakeLinkFolder(const char *kind) {
  const char *env = getenv("TMPDIR");
  const std::string parent = env && *env ? env : "/tmp";
  const std::string prefix = std::string("kelvo-") + kind + "-";
  if (DIR *dir = opendir(parent.c_str())) {
    // Names are gathered first and removed after closedir, so the parent isn't changed while it is
    // being read.
    std::vector<std::string> stale;
    while (const dirent *item = readdir(dir)) {
      if (strncmp(item->d_name, prefix.c_str(), prefix.size()) != 0) continue;
      char *end = nullptr;
      const long long pid = strtoll(item->d_name + prefix.size(), &end, 10);
      // "123-AbCdEf" parses to 123 with end on the '-'. Zero or a negative pid must not reach
      // kill, where it would mean a process group.
      if (pid <= 0 || pid > INT_MAX || *end != '-' || pid == getpid()) continue;
      // Signal 0 only tests for existence. EPERM means a live process of another user, so ESRCH
      // alone marks a folder stale.
      if (kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
      stale.push_back(parent + "/" + item->d_name);
    }
    closedir(dir);
    for (const std::string &folder : stale) RemoveFolderOfLinks(folder);
  }
  const std::string pattern = parent + "/" + prefix + std::to_string(getpid()) + "-XXXXXX";
  // mkdtemp writes the final name over the X's, so it needs a writable, terminated copy.
  std::vector<char> folder(pattern.begin(), pattern.end());
  folder.push_back('\0');
  if (!mkdtemp(folder.data())) return "";
  return folder.data();
}

bool LinkIntoFolder(const std::string &folder, const std::string &name, const std::string &target) {
  // realpath allocates the result, and gives null for a missing target, which free accepts.
  char *full = realpath(target.c_str(), nullptr);
  const bool ok = full && symlink(full, (folder + "/" + name).c_str()) == 0;
  free(full);
  return ok;
}

void RemoveLinkFolder(std::string *folder) {
  if (folder->empty()) return;
  RemoveFolderOfLinks(*folder);
  folder->clear();
}
