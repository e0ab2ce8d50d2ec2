#include "protocol/xboard/announce.h"

#include <cstring>
#include <mutex>

#include "base/locks.h"
#include "base/output.h"
#include "base/settings.h"
#include "board/makemove.h"
#include "board/notation.h"
#include "book/probe.h"
#include "game/game.h"
#include "protocol/engine_options.h"
#include "protocol/protocol.h"
#include "protocol/xboard/clock.h"
#include "protocol/xboard/state.h"
#include "search/hash.h"
#include "search/pv.h"
#include "search/search.h"
#include "search/threads.h"
#include "search/timeman.h"

namespace {

// The analysis line told to a chess server after a searched move: depth,
// score, time, nodes and speed (every searching thread counted) and the
// principal variation of the position just searched. Nothing without a
// stored entry of depth 0 or more.
void TalkSearchedMove(const Board &board) {
  HashEntry entry;
  if (!LookupHash(board.key, &entry) || entry.depth < 0) return;
  const uint32_t elapsed = ElapsedSinceStart();
  const uint64_t nodes = SearchNodes();
  // A search that took no measurable time has no speed to show.
  const float knps = elapsed == 0 ? 0.0f : (float)nodes / (float)elapsed;
  OutputLine out;
  LineAppend(out, "%s", TalkPrefix());
  LineAppend(out, "Depth=%d Score=%d Time(s)=%.0f Nodes=", entry.depth, entry.score,
             (double)((float)elapsed / 1000.0f));
  LineAppend(out, "%llu", static_cast<unsigned long long>(nodes));
  LineAppend(out, " KNPS=%.0f PV=", (double)knps);
  char pv[256];
  FormatPV(board, pv);
  if (pv[0]) LineAppend(out, "%s", pv);
  LineAppend(out, "\n");
  PrintLine(out);
}

// Starts a search on the position after the reply the table expects, with
// that position entered in the game record just above the current one so the
// search's repetition test counts it as played.
void StartPondering() {
  // Below full strength the engine thinks on its own time only: a ponder
  // search has no node budget.
  if (StrengthLevel() < MaxSkillLevel) return;
  const uint32_t current = GameHistory.current.load();
  const Board &board = GameHistory.boards[current];

  // The expected reply is the stored move of the position.
  HashEntry entry;
  if (!LookupHash(board.key, &entry) || HashEntryMove(entry) == 0) return;
  const Move reply = HashEntryMove(entry);
  Search.ponderMove = reply;

  // The position after the reply needs a place in the record.
  if (current + 1 >= GameHistorySize) return;

  // The job: the position after the reply, if it is a legal one.
  SearchJob *job = NewSearchJob(board, SearchDepth());
  if (CheckMoveLegal(job->board, reply) != 0) {
    delete job;
    return;
  }
  MakeMove(job->board, reply);

  // A book position after the reply: the book answers it, no pondering.
  if (ProbeBookForTurn(job->board, &XboardState.bookMisses)) {
    delete job;
    return;
  }

  // The expected position and its place in the game.
  Search.expectedPonderKey = job->board.key;
  GameHistory.boards[current + 1] = job->board;
  GameHistory.searchRoot = current + 1;

  // No time limit until the reply arrives (a ponder hit sets one). A
  // ResetHash that came during the search just ended is honoured now.
  SetInfiniteTime();
  ComputeTimeAllotment();
  ClearTablesIfPending();

  StartSearch(job);
}

}  // namespace

bool TalkEnabled() { return XboardState.icsHost[0] != '-' && Settings.icsTalk.load() != TalkNone; }

const char *TalkPrefix() {
  const int32_t talk = Settings.icsTalk.load();
  if (talk == TalkWhisper || (talk == TalkAdaptive && !XboardState.opponentIsComputer.load())) {
    return "tellothers ";
  }
  return "tellall ";
}

void AnnounceMove(Move move, bool isBook) {
  // The whole announcement runs under GameLock.
  std::lock_guard<std::recursive_mutex> hold(GameLock);
  Search.expectedPonderKey = NoPonderKey;
  char moveText[16] = "";
  char result[ResultTextSize] = "";
  bool gameOver = false;

  // The engine's turn: talk, play, and look for the end of the game.
  const Board board = GameHistory.boards[GameHistory.current.load()];
  if (board.side == XboardState.engineSide.load()) {
    if (XboardState.interactive.load()) {
      MoveToSan(board, move, moveText);
    } else {
      MoveToText(board, move, moveText);
    }
    if (TalkEnabled()) {
      if (isBook) {
        OutputLine out;
        LineAppend(out, "%s", TalkPrefix());
        LineAppend(out, "Bookmove %s \n", moveText);
        PrintLine(out);
      } else {
        TalkSearchedMove(board);
      }
    }
    PlayMove(move);
    gameOver = CheckGameEnd(result);
  }

  // Pondering on the opponent's time.
  const Board &now = GameHistory.boards[GameHistory.current.load()];
  if (!gameOver && XboardState.ponderEnabled.load() && now.xside == XboardState.engineSide.load()) {
    StartPondering();
  }

  // The move, then the result of a game it ended.
  if (moveText[0]) Print("move %s\n", moveText);
  if (result[0]) PlainPrint("%s", result);
  // GameLock is released on return.
}
