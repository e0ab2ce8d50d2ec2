// What the two table kinds (Gaviota, Syzygy) share about where their files
// are: the directory list a user gives, and the private folder of links that
// a probing library is given instead of the user's directories, so that it
// sees only the files that passed their check.
#pragma once

#include <string>
#include <vector>

// Splits a directory list on ';', ':' or ',' (any of them, mixed), drops
// surrounding blanks and empty pieces.
std::vector<std::string> SplitTablePaths(const char *list);

// A new folder "kelvo-<kind>-<pid>-XXXXXX" under $TMPDIR (or /tmp); "" when
// it cannot be made. The program may end without removing its folders (a
// GUI kills its engine), so first the folders of this kind left by processes
// that have ended are removed: only folders of this user, and in them
// only the symbolic links.
std::string MakeLinkFolder(const char *kind);

// A link named `name` in the folder to the file at target (made absolute);
// false when it cannot be made.
bool LinkIntoFolder(const std::string &folder, const std::string &name, const std::string &target);

// Removes the folder's links and the folder, and empties the name ("" is
// left alone).
void RemoveLinkFolder(std::string *folder);
