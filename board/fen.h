// FEN reading and writing, the board diagram, the key print and the steps of
// xboard's edit mode, all on boards the caller owns (the game record's own
// readers are in game/position.h).
//
// A reader that rejects a position leaves EmptyBoard in it and gives the
// reason as text (without the "tellusererror Illegal position: " prefix that
// the protocol puts before it).
//
// Edit mode: a session points at a board and a ply counter; EditLine handles
// one line of the dialogue (false after "."), EditFinishBoard derives
// castling, validates and draws the key.
#pragma once

#include <cstddef>
#include <cstdint>

#include "board/board.h"

// Square from text ("e3", "E3", trailing text ignored); -1 when invalid.
int ParseSquare(const char *text);
// Piece type from a letter of either case; NoPiece for anything else.
int PieceFromLetter(char letter);

// Size of a rejection reason buffer.
constexpr size_t FenReasonSize = 128;

// Reads a FEN record into board and plyCounter; returns true when the
// position was accepted, else writes the rejection into reason (at least
// FenReasonSize bytes; may be null).
bool ParseFenBoard(const char *text, Board &board, uint32_t &plyCounter, char *reason = nullptr);

// State of one edit-mode dialogue.
struct EditSession {
  Board *board;         // the position being edited
  uint32_t plyCounter;  // set to 2 by "#"
  uint8_t colour;       // colour of the pieces placed next ("c" toggles)
  bool onGameRecord;    // EditFinish copies plyCounter back to the game record
};

// Handles one edit-mode line (line end optional); returns false when the line
// ends edit mode (".").
bool EditLine(EditSession &session, const char *line);
// Derives castling from the placement, validates, draws the key; a rejected
// position becomes EmptyBoard (reason as for ParseFenBoard). Returns true
// when accepted.
bool EditFinishBoard(EditSession &session, char *reason = nullptr);

// FEN text of a board into a buffer of at least 136 characters, ending in a
// newline, with the full-move number plyCounter / 2.
void BoardToFenPly(const Board &board, uint32_t plyCounter, char *buffer);
// The "d" diagram.
void PrintBoard(const Board &board);
// 16 upper-case hex digits, no prefix, no newline.
void PrintKey(uint64_t key);

// Validation shared by both readers: returns 0 for a legal setup or the
// rejection text (without the "tellusererror Illegal position: " prefix).
const char *ValidatePosition(const Board &board);
