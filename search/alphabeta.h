// The alpha-beta search and the quiescence search of one search worker
// (search/threads.h). A node returns its score for its side to move; once
// the worker's stop check has fired (its aborted flag), every frame returns 0
// at once without storing anything.
#pragma once

#include <cstdint>

#include "board/board.h"

struct SearchWorker;

// Score, for its side to move, of the position after move (0 = null move) is
// played on board; pathKeys[0..ply-1] hold the keys of the line from the root.
int32_t AlphaBeta(SearchWorker &worker, Move move, int32_t alpha, int32_t beta, int32_t depth,
                  int32_t ply, uint64_t *pathKeys, Board board);

// First quiescence ply: board is the position itself (its move already made);
// checkers are the pieces giving check to its side to move (0 if none).
int32_t QuiesceEntry(SearchWorker &worker, const Board &board, int32_t alpha, int32_t beta,
                     int32_t ply, uint64_t checkers);

// Deeper quiescence plies: captures and promotions only (evasions in check).
int32_t Quiesce(SearchWorker &worker, Move move, int32_t alpha, int32_t beta, int32_t ply,
                Board board);
