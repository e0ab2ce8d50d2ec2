// The modern profile's search: iterative deepening with aspiration windows
// over a principal-variation alpha-beta search with null move, reverse
// futility, razoring, futility, late-move and SEE pruning, late-move
// reductions from a table adjusted by history, singular and check
// extensions, internal iterative reduction, and a quiescence search with SEE
// pruning. Moves are ordered by the table move, capture history, killers,
// counter moves, quiet history with gravity and continuation history.
//
// It runs on the search thread in place of the classic iterations and
// shares with them the board, the generators, the transposition table, the
// tablebases, the search clock and limits and the thinking hook. Its root
// result goes to the table's root store, so the search thread decides and
// plays its move exactly as for the classic search. It keeps every limit of
// a search: with MultiPV the main worker searches the lines one after the
// other, each over the root moves the lines before it left, and reports them
// best first; the root move filter (searchmoves, exclude) bounds the root
// list of every worker; a proven mate ends the iterations as in the classic
// search (MateGoalReached). With N threads, N - 1 workers of its own search
// the same root beside it (lazy SMP) and share the table; they print nothing
// and are joined before the move is decided.
#pragma once

#include <cstdint>

#include "board/board.h"
#include "search/search.h"

// The iterations of the modern profile for board, to depthLimit, under
// limits; thinking lines go to hooks.thinking when the limits ask for them.
// Leaves the result in the table's root store, the nodes of every thread in
// Search.nodes.
void ModernIterativeDeepening(const Board &board, int32_t depthLimit, const SearchLimits &limits,
                              const SearchHooks &hooks);

// Empties the modern search's history, continuation, capture, counter-move
// and killer tables of every worker (a new game, "Clear Hash", the bench).
void ModernClearTables();
