// Engine options, set from the command line (and, for bookFile and icsTalk,
// from the XBoard "option" command; most of them from UCI's "setoption"), and
// the version text.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

// Program name, edition and build date (the compiler's __DATE__ as it formats
// it, e.g. "Sep 20 2010", with a blank before a one-digit day). The one text
// used by the banner, the log title, the feature block, "name" and "info".
extern const char VersionText[];

// How analysis is told on a chess server.
enum : int32_t { TalkNone = 0, TalkAdaptive = 1, TalkWhisper = 2, TalkKibitz = 3 };

// Search profiles: the classic search and evaluation, or the modern search
// with its own weights and time manager.
enum : int32_t { ProfileClassic = 0, ProfileModern = 1, ProfileCount = 2 };
extern const char *const ProfileNames[ProfileCount];
// The profile named text ("classic", "modern"; any case), or -1.
int32_t ProfileFromName(const char *text);

struct SettingsRecord {
  std::string bookFile = "default.book";       // -book, -bk; option bookfile
  uint32_t hashBytes = 67108864;               // -hash (megabytes x 1048576)
  std::atomic<int32_t> icsTalk{TalkAdaptive};  // -icstalk; option icstalk
  bool noPonder = false;                       // -lousy
  std::string tablebasePath;                   // -NalimovPath, -egtb
  uint32_t tablebaseCacheBytes = 16777216;     // -NalimovCache, -cache
  std::string bitbasePath;                     // -degbb
  int32_t bitbaseCache = 32;                   // -dcache, stored unchanged
  std::string syzygyPath;                      // -syzygy
  int32_t threads = 1;                         // -cores; cores; UCI Threads (1..MaxThreads)
  std::atomic<int32_t> profile{0};             // -profile; option Profile (ProfileClassic ..)
};
// The most search threads "cores" accepts.
constexpr int32_t MaxThreads = 256;
extern SettingsRecord Settings;
