// The game record's own position readers and writers: a FEN record or an
// edit-mode dialogue becomes the game's first position; the FEN text of a
// position carries the game's move number.
#pragma once

#include <cstdint>

#include "board/fen.h"

// Reads a FEN record into the game record (boards[0], current, plyCounter).
// Returns true when accepted; otherwise boards[0] is EmptyBoard and reason
// (FenReasonSize bytes, may be null) says why.
bool ParseFen(const char *text, char *reason = nullptr);

// Copies boards[current] of the game record into boards[0], makes it current
// and returns a session on it (edit colour white).
EditSession EditBegin();
// EditFinishBoard, then the session's ply counter back into the game record.
bool EditFinish(EditSession &session, char *reason = nullptr);

// FEN text of a board with the game record's move number (BoardToFenPly).
void BoardToFen(const Board &board, char *buffer);
// BoardToFen, then Print ("fen" command).
void PrintFen(const Board &board);
// BoardToFen, then LogPrint at level 3 (log only).
void LogFen(const Board &board);
