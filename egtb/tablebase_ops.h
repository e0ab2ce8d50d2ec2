// The operations of the tablebase probing code, as the search side calls
// them (answered from the Gaviota library).
#pragma once

#include <cstdint>

// Probe value meaning "no answer".
constexpr int32_t TbNotAvailable = 32767;

// Registers the tables in the ';'- or ','-separated directories; returns the
// number of men of the largest table found, 0 if none.
int32_t TbInitialise(const char *pathList);
// Hands the cache buffer and its size in bytes to the probing code.
void TbSetCache(void *buffer, uint32_t bytes);
// Releases every table, the cache and the registry: afterwards no table is
// found until TbInitialise is called again.
void TbClose();
// Table id for the counts White P, N, B, R, Q then Black P, N, B, R, Q:
// 0 = no table, negative = the table exists with colours exchanged.
int32_t TbFindTable(const int32_t counts[10]);
// Whether the table (positive id) is loaded for that side to move.
bool TbTablePresent(int32_t id, int side);
// Index of the position given by two 16-entry square lists (three pawns,
// knights, bishops, rooks, queens, then the king; the first list is the
// table's White side), the en-passant square (64 = none) and the invert flag
// (squares mirrored top to bottom).
uint64_t TbIndex(int32_t id, int side, const int32_t *first, const int32_t *second,
                 int32_t epSquare, int invert);
// Value of the indexed position: TbNotAvailable (32767) = no answer; positive
// v = the side to move mates in 32767 - v moves; 0 = draw; negative v = the
// side to move is mated after v + 32766 moves of its own (-32766: mated now).
int32_t TbProbe(int32_t id, int side, uint64_t index);

// Score for the search from a probe value at the given ply.
int32_t TablebaseScore(int32_t value, int32_t ply);
