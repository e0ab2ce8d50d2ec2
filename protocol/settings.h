// Engine options from the command line (and, for bookFile and icsTalk, from
// the protocol's "option" command), the version text, and the command-line
// reader.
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
};
extern SettingsRecord Settings;

// True for the words that ask for the command-line help when they are the
// first argument: "--h", "--help", "-h", "-help", "/h", "/help", "h", "help".
bool IsHelpWord(const char *argument);

// The command-line help, printed plainly (unlocked, not logged).
void PrintHelp();

// Reads the options argv[first] .. argv[argc - 1] into Settings, reporting
// each faulty argument with ReportError and going on ("missing argument" ends
// the reading). -log and -l open the log at once.
void ReadOptions(int argc, char **argv, int first);
