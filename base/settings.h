// The engine's settings and the version text. Each field has one writer: the
// action of its row in the option table (protocol/engine_options.h), which the
// command line, XBoard and UCI all go through; threads is written by
// SetSearchThreads (search/threads.h), which that action calls.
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
  std::string bookFile = "default.book";       // BookFile; under GameLock
  uint32_t hashBytes = 67108864;               // Hash (megabytes x 1048576)
  std::atomic<int32_t> icsTalk{TalkAdaptive};  // icstalk
  bool noPonder = false;                       // -lousy
  std::atomic<bool> ponder{false};             // UCI Ponder: the interface lets the engine ponder
  std::atomic<bool> ownBook{true};             // UCI OwnBook
  std::string tablebasePath;                   // GaviotaTbPath
  uint32_t tablebaseCacheBytes = 16777216;     // GaviotaTbCache
  std::string bitbasePath;                     // -degbb
  int32_t bitbaseCache = 32;                   // -dcache
  std::string syzygyPath;                      // SyzygyPath
  int32_t threads = 1;                         // Threads (1..MaxSearchThreads)
  std::atomic<uint32_t> moveOverheadMs{30};    // Move Overhead: taken off every timed allotment
  std::atomic<int32_t> skillLevel{20};         // Skill Level: 0 (weakest) .. 20 (full strength)
  std::atomic<bool> limitStrength{false};      // UCI_LimitStrength: play at elo instead
  std::atomic<int32_t> elo{2400};              // UCI_Elo
  std::atomic<bool> showWdl{false};            // UCI_ShowWDL: win/draw/loss with the score
  std::atomic<int32_t> multiPv{1};             // MultiPV: root moves searched and shown (1..256)
  std::atomic<int32_t> syzygyProbeLimit{7};    // SyzygyProbeLimit: most men probed (0..7)
  std::atomic<bool> syzygy50MoveRule{true};    // Syzygy50MoveRule: cursed wins are draws
  std::atomic<bool> analyseMode{false};        // UCI_AnalyseMode (accepted; changes nothing)
  std::atomic<int32_t> profile{0};             // Profile: ProfileClassic or ProfileModern
};
extern SettingsRecord Settings;
