// Endgame databases: the Gaviota distance-to-mate tables for the search and
// win/draw/loss bitbases (a shared library loaded at run time) for the
// evaluation. The Syzygy tables have their own header (syzygy.h).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "board/board.h"

// Answer of the bitbase probe that has no result.
constexpr int32_t BitbaseNoAnswer = 99999;

// Entry point of the bitbase library that answers a position.
typedef int (*ProbeEgbbFunction)(int side, int whiteKing, int blackKing, int piece1, int square1,
                                 int piece2, int square2, int piece3, int square3);
// Entry point of the bitbase library that loads the bitbases.
typedef void (*LoadEgbbFunction)(char *path, int cacheBytes, int loadOption);

// The loaded Gaviota tables: the largest table size found (men, kings
// included; 0 when none) and the cache buffer handed to the probing code.
struct GaviotaTables {
  int32_t sizeLimit;
  char *cache;
  uint32_t cacheBytes;
};
extern GaviotaTables Gaviota;

// Longest bitbase directory kept (longer text is cut).
constexpr size_t BitbasePathMax = 4096;

// The bitbase library: handle, probe entry point, the loaded flag read by
// Evaluate, and the directory handed to the library (with its trailing '/').
struct BitbaseLibrary {
  void *handle;
  ProbeEgbbFunction probe;
  std::atomic<bool> loaded;
  char path[BitbasePathMax + 2];
};
extern BitbaseLibrary Bitbases;

// (Re)loads the Gaviota tables from a list of directories separated by ';',
// ':' or ',', with a cache of cacheBytes. Every file is checked before use
// (CheckGaviotaFile); a file that fails is skipped with a line naming it and
// why, and a file of the same table in a later directory takes its place.
// Then "Detected N-man Gaviota tablebases" (or "Detected no Gaviota
// tablebases in LIST"). A list that holds no sound table leaves the tables
// already loaded in use, and says so; an empty list unloads them, silently.
// Returns the men of the largest table in use (0: none). The messages (each
// a whole line with its line end) go to report when one is given, else to
// the log. Only while no search runs.
int32_t LoadGaviota(const char *pathList, uint32_t cacheBytes,
                    void (*report)(const char *text) = nullptr);

// A new cache size for the loaded tables (nothing when none are loaded).
// Only while no search runs.
void SetGaviotaCache(uint32_t cacheBytes);

// Unloads the Gaviota tables: frees the cache and sets the size limit to 0,
// so every probe answers "not found" (as without any tables). Only while no
// search runs.
void CloseGaviota();

// Removes the folder of links to the table files that the Gaviota library
// opens (at the program's end; afterwards a table whose file Gaviota has not
// kept open gives no answers).
void RemoveGaviotaLinks();

// Probes the Gaviota tables for the position at the given ply from the root.
// Returns true when found; both outputs then hold the score for the side to move.
bool ProbeGaviota(const Board &board, int32_t ply, int32_t *lower, int32_t *upper);

// Loads egbbso.so from the given directory and its bitbases with the given
// cache size in megabytes; sets the loaded flag on success.
void LoadBitbases(const char *path, int32_t cacheMegabytes);

// Score of the position from the bitbases for the side to move, or
// BitbaseNoAnswer.
int32_t ProbeBitbases(const Board &board);
