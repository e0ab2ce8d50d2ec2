// FEN reading and writing, the board diagram, the key print and xboard edit
// mode.
//
// Position readers write boards[0] of the game record, make it current and
// validate it; a rejected position leaves EmptyBoard there.
//
// Edit mode. "edit" from the interface runs EditPosition(), which reads the
// lines that follow from standard input itself (the same stdin stream the
// command loop reads with fgets) until "." or end of input. A caller that owns
// the line reading (a test, another input source) drives the same dialogue
// step by step:
//   EditSession session = EditBegin();   // current position -> boards[0]
//   while (... && EditLine(session, line)) {}   // false after "."
//   EditFinish(session);                 // castling, validation, key
// EditPosition() is exactly that sequence fed from stdin. A session may also
// be pointed at any Board and ply counter of the caller's own.
#pragma once

#include <cstdint>

#include "board/board.h"

// Square from text ("e3", "E3", trailing text ignored); -1 when invalid.
int ParseSquare(const char *text);
// Piece type from a letter of either case; NoPiece for anything else.
int PieceFromLetter(char letter);

// Reads a FEN record into the game record (boards[0], current, plyCounter).
void ParseFen(const char *text);
// The same reader on an explicit board and ply counter (no game record);
// returns true when the position was accepted.
bool ParseFenBoard(const char *text, Board &board, uint32_t &plyCounter);

// State of one edit-mode dialogue.
struct EditSession {
  Board *board;         // the position being edited
  uint32_t plyCounter;  // set to 2 by "#"
  uint8_t colour;       // colour of the pieces placed next ("c" toggles)
  bool onGameRecord;    // EditFinish copies plyCounter back to the game record
};

// Runs edit mode on standard input.
void EditPosition();
// Copies boards[current] of the game record into boards[0], makes it current
// and returns a session on it (edit colour white).
EditSession EditBegin();
// Handles one edit-mode line (line end optional); returns false when the line
// ends edit mode (".").
bool EditLine(EditSession &session, const char *line);
// Derives castling from the placement, validates, draws the key; a rejected
// position becomes EmptyBoard. Returns true when accepted. For a session on
// the game record, it also copies the ply counter back.
bool EditFinish(EditSession &session);
// The board part of EditFinish alone (no game record).
bool EditFinishBoard(EditSession &session);

// FEN text of a board into a buffer of at least 136 characters, ending in a
// newline; the full-move number comes from the game record's plyCounter.
void BoardToFen(const Board &board, char *buffer);
// As BoardToFen with an explicit ply counter.
void BoardToFenPly(const Board &board, uint32_t plyCounter, char *buffer);
// BoardToFen, then Print ("fen" command).
void PrintFen(const Board &board);
// BoardToFen, then LogPrint at level 3 (log only).
void LogFen(const Board &board);
// The "d" diagram.
void PrintBoard(const Board &board);
// 16 upper-case hex digits, no prefix, no newline.
void PrintKey(uint64_t key);

// Validation shared by both readers: returns 0 for a legal setup or the
// rejection text (without the "tellusererror Illegal position: " prefix).
const char *ValidatePosition(const Board &board);

// Console commands.
void CmdShowBoard(const char *line);  // "d"
void CmdFen(const char *line);        // "fen"
void CmdHashKey(const char *line);    // "hashkey"
