// The annotator's one door into the search: a single search of a position
// with a depth or time limit, and the set-up around a run of such searches.
// Nothing else of the annotator knows how the search is driven.
#pragma once

#include <cstdint>

#include "board/board.h"

// Annotator scores: centipawns for the side to move, or a mate. The side to
// move mates in p plies: AnnotateMate - p; it is mated in p plies:
// -(AnnotateMate - p). A side to move already checkmated scores -AnnotateMate.
constexpr int32_t AnnotateMate = 1000000;
// Scores this far from AnnotateMate or nearer are mates.
constexpr int32_t AnnotateMateRange = 1000;

// What one search is allowed: a depth (when depth > 0) or a time in
// milliseconds.
struct AnnotationLimits {
  int32_t depth;
  uint32_t moveTimeMs;
};

// The result of one search.
struct AnnotationSearch {
  bool found;     // the search left a move for the position
  Move best;      // masked move word
  int32_t score;  // side to move's view, annotator convention
  int32_t depth;  // depth of the last iteration that stored the root
  char pv[256];   // principal variation in SAN, best move first
};

// Set-up of an annotation run: any running search stopped and (when
// hashBytes is not 0) a transposition table of that size. The game record is
// saved in the record so that EndAnnotationRun can put it back (the console
// command leaves the game as it found it).
struct AnnotationRunState {
  Board *savedBoards;  // copy of the game record (heap), or null
  uint32_t current, plyCounter, searchRoot;
};
// False when the table could not be allocated.
bool BeginAnnotationRun(AnnotationRunState &state, uint32_t hashBytes);
void EndAnnotationRun(AnnotationRunState &state);

// Empties the search memory (table, history, killers): each game is
// annotated from nothing, so its result does not depend on the games before.
void NewAnnotationGame();

// Searches positions[count - 1]; positions[0 .. count - 2] are the game's
// positions before it (oldest first), which the search's repetition test
// looks back through. The position must have a legal move and must not be a
// draw by rule: the annotator scores those itself.
AnnotationSearch AnalysePosition(const Board *positions, uint32_t count,
                                 const AnnotationLimits &limits);

// Stops the search under way and every search of the run after it, until
// ClearAnalysisInterrupt; safe to call from a signal handler.
void InterruptAnalysis();
bool AnalysisInterrupted();
void ClearAnalysisInterrupt();
