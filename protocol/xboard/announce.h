// The engine's own move: telling it to the interface (and to a chess server),
// playing it on the game record, the result when it ends the game, and the
// start of a ponder search on the expected reply.
#pragma once

#include "board/board.h"

// Plays move (legal in the current position) as the engine's move. isBook
// tells a book move from a searched one. Takes GameLock itself (recursive);
// called by the search thread at the end of a search and by AfterCommand for
// a book move.
void AnnounceMove(Move move, bool isBook);

// The chess-server talk prefix for the current icsTalk setting and opponent:
// "tellothers " (whisper) or "tellall " (kibitz).
const char *TalkPrefix();

// Whether talk lines go out: an "ics" host is set (does not begin with '-')
// and icsTalk is not TalkNone.
bool TalkEnabled();
