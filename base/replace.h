// Writing a file whole beside its final name and renaming it into place, so
// that a reader never sees it half written and a run that fails or is
// stopped leaves the old file as it was. The book maker and the annotator
// write their outputs this way.
//
// A name that is a symbolic link is written through: the file the link names
// (followed to its end, also when that file does not exist yet) is replaced
// and the link stays as it is. The new file gets the permissions of the file
// it replaces, or for a new file those that creating it directly gives
// (0666 less the umask).
//
// While it is written the file has no name at all where the file system
// allows it (Linux's O_TMPFILE), so a process killed even by SIGKILL leaves
// nothing behind; it gets a name only for the moment of the rename. Elsewhere
// it is written under a hidden name beside the target (".<name>.XXXXXX").
// RemovePendingReplacements, safe to call from a signal handler, removes
// every such name of the process.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <string>

struct Replacement {
  std::string target;    // the file replaced (a link's name already followed)
  FILE *file = nullptr;  // where the new contents go, open while it is written
  std::string temp;      // the temporary name, "" while the file has none
  int slot = -1;         // its entry among the pending names, or -1
  mode_t mode = 0644;    // permissions the new file gets
};

// Which step of a replacement failed (errno tells why).
enum ReplaceFailure : uint8_t {
  ReplaceDone = 0,
  ReplaceCannotCreate = 1,  // no file could be made beside the target
  ReplaceCannotWrite = 2,   // writing, flushing or syncing it failed
  ReplaceCannotRename = 3,  // it could not take the target's place
};

// The file that writing to name replaces: name with its symbolic links
// followed to the last one's target.
std::string ReplacementTarget(const std::string &name);

// Opens the new file for name. False (errno set, nothing left behind) when no
// file can be made in the target's folder.
bool BeginReplacement(Replacement &replacement, const std::string &name);

// Flushes the new file to the disk and puts it in the target's place. Closes
// it in every case; on failure the temporary file is removed, the target is
// left alone, failure (when not null) says which step failed and errno why.
bool FinishReplacement(Replacement &replacement, ReplaceFailure *failure);

// Drops the new file; the target stays as it was.
void DiscardReplacement(Replacement &replacement);

// Removes the temporary names of every replacement in progress. Only calls
// that are safe in a signal handler.
void RemovePendingReplacements();
