// The operations of the Gaviota probing code, as the search side calls them
// (answered from the Gaviota library).
#pragma once

#include <cstdint>

// Probe value meaning "no answer".
constexpr int32_t GaviotaNoAnswer = 32767;

// Registers the tables in the directories (separated by ';', ':' or ',');
// returns the number of men of the largest table found, 0 if none. When the
// list holds no sound table while tables are registered, those stay, *kept
// is set and their largest men count is returned.
int32_t GaviotaInitialise(const char *pathList, bool *kept);
// Hands the cache buffer and its size in bytes to the probing code.
void GaviotaSetCache(void *buffer, uint32_t bytes);
// Releases every table, the cache and the registry: afterwards no table is
// found until GaviotaInitialise is called again.
void GaviotaClose();
// Table id for the counts White P, N, B, R, Q then Black P, N, B, R, Q:
// 0 = no table, negative = the table exists with colours exchanged.
int32_t GaviotaFindTable(const int32_t counts[10]);
// Whether the table (positive id) is loaded for that side to move.
bool GaviotaTablePresent(int32_t id, int side);
// Index of the position given by two 16-entry square lists (three pawns,
// knights, bishops, rooks, queens, then the king; the first list is the
// table's White side), the en-passant square (64 = none) and the invert flag
// (squares mirrored top to bottom).
uint64_t GaviotaIndex(int32_t id, int side, const int32_t *first, const int32_t *second,
                      int32_t epSquare, int invert);
// Value of the indexed position: GaviotaNoAnswer (32767) = no answer; positive
// v = the side to move mates in 32767 - v moves; 0 = draw; negative v = the
// side to move is mated after v + 32766 moves of its own (-32766: mated now).
int32_t GaviotaProbe(int32_t id, int side, uint64_t index);

// Score for the search from a probe value at the given ply.
int32_t GaviotaSearchScore(int32_t value, int32_t ply);
