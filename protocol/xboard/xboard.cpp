#include "protocol/xboard/xboard.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <regex>
#include <string>

#include "base/locks.h"
#include "base/output.h"
#include "base/settings.h"
#include "board/fen.h"
#include "board/movegen.h"
#include "board/notation.h"
#include "book/probe.h"
#include "game/game.h"
#include "game/position.h"
#include "protocol/engine_options.h"
#include "protocol/line_reader.h"
#include "protocol/xboard/announce.h"
#include "search/hash.h"
#include "search/modern_search.h"
#include "search/ordering.h"
#include "search/search.h"
#include "search/timeman.h"

bool ReadNumber(const CommandLine &command, int *value) {
  if (sscanf(command.rest, "%d", value) == 1) return true;
  ReportError("missing parameter", command.text);
  return false;
}

void ResetProtocolState() {
  std::lock_guard<std::recursive_mutex> hold(GameLock);
  XboardState.engineSide = Black;
  XboardState.post = true;
  XboardState.analyzing = false;
  XboardState.ponderEnabled = false;
  XboardState.opponentIsComputer = false;
  strcpy(XboardState.icsHost, "-");
  XboardState.bookMisses = 0;
  XboardState.clearTablesPending = false;
  XboardClock.myTime = 300000;
  XboardClock.moveTimeMs = 0;
  XboardClock.depthLimit = 0;
  XboardClock.incrementMs = 0;
  XboardClock.movesPerControl = 0;
  XboardClock.clockStart = 0;
  XboardClock.nps = 0;
  // No ponder search is expected yet.
  Search.expectedPonderKey = NoPonderKey;
  InstallXboardSearchHooks();
}

namespace {

bool SearchThreadsRunning() {
  std::lock_guard<std::mutex> guard(Search.threadMutex);
  return Search.activeThreads != 0;
}

}  // namespace

void ClearTablesWhenIdle() {
  // A search for the engine's move or a ponder search goes on undisturbed
  // and the tables are cleared before the next search starts; an analysis
  // starts again on cleared tables. GameLock keeps the search thread from
  // starting a ponder search meanwhile.
  GameHold hold(GameLock);
  if (XboardState.analyzing.load()) {
    XboardState.clearTablesPending = true;
    AfterCommand(hold);
  } else if (!SearchThreadsRunning()) {
    XboardState.clearTablesPending = false;
    ClearSearchMemory();
  } else {
    XboardState.clearTablesPending = true;
    LogPrint(LogTrace, "ResetHash: the tables are cleared before the next search\n");
  }
}

namespace {

// StopSearch must never run with GameLock held: the search thread takes it
// to play its move. The command's hold is released for the wait and taken
// again.
void StopSearchReleasingGameLock(GameHold &hold) {
  hold.unlock();
  StopSearch();
  hold.lock();
}

// Ends a running search without letting it play a move, before a command
// rewrites game positions that the search reads (the start of the record, or
// entries below its root after a take-back). The search could not have moved
// on the changed game anyway; stopping it first keeps the two threads from
// touching the same positions.
void StopSearchWithoutMove(GameHold &hold) {
  const uint8_t side = XboardState.engineSide.load();
  XboardState.engineSide = NoSide;
  StopSearchReleasingGameLock(hold);
  XboardState.engineSide = side;
}

// A user move is about to be written at current + 1: positions the running
// search reads lie below its root.
void PrepareUserMove(GameHold &hold) {
  if (GameHistory.current.load() + 1 < GameHistory.searchRoot.load()) StopSearchWithoutMove(hold);
}

// Edit mode on standard input: the lines that follow, up to "." or the end
// of input, set up the game's first position.
void EditPosition() {
  EditSession session = EditBegin();
  std::string line;
  while (NextCommandLine(stdin, line, ReportLineTooLong)) {
    if (!EditLine(session, line.c_str())) break;
  }
  char reason[FenReasonSize];
  if (!EditFinish(session, reason)) ReportIllegalPosition(reason);
}

// Starts a search thread on the current position; GameLock is held. A timed
// search on the node clock gets its allotment as a node limit and keeps the
// wall clock infinite.
void StartGameSearch(int32_t depth, bool timed, uint64_t nodes = 0) {
  const uint32_t current = GameHistory.current.load();
  SearchLimits limits;
  limits.depth = depth;
  limits.nodes = nodes;
  limits.multiPv = Settings.multiPv.load();
  ApplyExcludedMoves(GameHistory.boards[current], limits);
  GameHistory.searchRoot = current;
  SetInfiniteTime();
  if (timed && limits.nodes == 0) {
    limits.nodes = ComputeNodeAllotment();
    if (limits.nodes == 0) {
      ComputeTimeAllotment();
      SetFiniteTime();
    }
  }
  // A search for a move keeps the strength level's budget; an analysis is
  // searched at full strength.
  if (!XboardState.analyzing.load()) limits.nodes = StrengthNodeLimit(limits.nodes);
  ClearTablesIfPending();
  StartSearch(NewSearchJob(GameHistory.boards[current], limits));
}

}  // namespace

// ---------------------------------------------------------------------------
// After every game command

void AfterCommand(GameHold &hold) {
  // The current position and its moves.
  Board board = GameHistory.boards[GameHistory.current.load()];
  MoveList list;
  GenerateLegal(board, list);

  // A finished game only repeats its result.
  char result[ResultTextSize];
  if (CheckGameEnd(result)) {
    PlainPrint("%s", result);
    return;
  }

  // A rejected position: nothing to analyse, nothing to play.
  if (board.occupied == 0) return;

  // Analysis restarts on the position as it now is.
  if (XboardState.analyzing.load()) {
    SearchLimits limits;
    limits.multiPv = Settings.multiPv.load();
    const bool searchable = ApplyExcludedMoves(board, limits);
    SearchJob *job = NewSearchJob(board, limits);
    GameHistory.searchRoot = GameHistory.current.load();
    StopSearchReleasingGameLock(hold);
    if (!searchable) {
      delete job;
      return;
    }
    SetInfiniteTime();
    ClearTablesIfPending();
    StartSearch(job);
    return;
  }

  // Not the engine's turn: a ponder search, if any, goes on.
  if (board.side != XboardState.engineSide.load()) {
    return;
  }

  // The engine could not record the move it would find.
  if (!GameRecordHasRoom()) {
    return;
  }

  // The book.
  if (const Move move = ProbeBookForTurn(board, &XboardState.bookMisses)) {
    StopSearchReleasingGameLock(hold);
    Search.expectedPonderKey = NoPonderKey;
    LogPrint(LogTrace, "Making book move\n");
    AnnounceMove(move, true);
    return;
  }

  // Ponder hit: the running search is on this very position.
  if (XboardState.ponderEnabled.load() && Search.running.load() &&
      Search.expectedPonderKey.load() == board.key) {
    if (XboardClock.nps.load() == 0 || XboardClock.depthLimit.load() != 0) {
      SetInfiniteTime();
      ComputeTimeAllotment();
      SetFiniteTime();
      return;
    }
    // On the node clock the allotment is the node count of one search: the
    // ponder search makes way for a search with that limit (a ponder hit's
    // allotment, taken while the ponder key is still set), which finds the
    // ponder search's work in the table.
    const uint64_t nodes = ComputeNodeAllotment();
    StopSearchWithoutMove(hold);
    Search.expectedPonderKey = NoPonderKey;
    StartGameSearch(SearchDepth(), true, nodes);
    return;
  }

  // A new search for the engine's move.
  StopSearchReleasingGameLock(hold);
  Search.expectedPonderKey = NoPonderKey;
  StartGameSearch(SearchDepth(), true);
}

namespace {

// Text that reads as a move: coordinates ("e2e4", "e7e8q") or SAN ("Nf3",
// "exd5", "e8=Q+", "O-O").
bool LooksLikeMove(const char *word) {
  static const std::regex Move(
      "([a-h][1-8][a-h][1-8][qrbnQRBN]?|[KQRBN]?[a-h]?[1-8]?x?[a-h][1-8](=?[QRBNqrbn])?|"
      "O-O(-O)?|0-0(-0)?)[+#!?]*");
  return std::regex_match(word, Move);
}

}  // namespace

bool RefusedOnRejectedPosition(const char *word) {
  if (GameHistory.boards[GameHistory.current.load()].occupied != 0) return false;
  static const char *const needing[] = {"go", "usermove", "null", "Null", "NULL"};
  bool refused = LooksLikeMove(word);
  for (const char *command : needing) refused = refused || strcmp(word, command) == 0;
  if (refused) ReportError("command not legal now", word);
  return refused;
}

// ---------------------------------------------------------------------------
// The handlers of GameCommands: each returns whether AfterCommand follows.

bool CmdMove(const CommandLine &command, GameHold &hold) {
  Move move = ParseMove(GameHistory.boards[GameHistory.current.load()], command.text);
  if (move == 0) return true;
  PrepareUserMove(hold);
  PlayMove(move);
  return true;
}

bool CmdNull(const CommandLine &, GameHold &hold) {
  PrepareUserMove(hold);
  PlayMove(NullMove);
  return true;
}

bool CmdUserMove(const CommandLine &command, GameHold &hold) {
  char text[CommandLineSize];
  if (sscanf(command.rest, "%2047s", text) != 1) {
    ReportError("missing parameter", command.text);
    return false;
  }
  const Board board = GameHistory.boards[GameHistory.current.load()];
  Move move = ParseMove(board, text);
  if (move == 0) {
    OutputLine out;
    LineColour(out, Red);
    LineAppend(out, "Illegal move: %s\n", text);
    LineResetColour(out);
    PrintLine(out);
    LogFen(board);
    return false;
  }
  PrepareUserMove(hold);
  PlayMove(move);
  return true;
}

bool CmdNew(const CommandLine &, GameHold &hold) {
  StopSearchWithoutMove(hold);
  ChessVariant = StandardChess;
  NewGame();
  XboardClock.depthLimit = 0;
  // In analysis the engine keeps playing no side, so that the analysis
  // search can never play a move for one.
  if (!XboardState.analyzing.load()) XboardState.engineSide = Black;
  XboardState.bookMisses = 0;
  XboardState.opponentIsComputer = false;
  StartClock();
  return true;
}

// A refused take-back changes nothing, so no AfterCommand follows: a running
// search goes on.
bool CmdUndo(const CommandLine &, GameHold &) {
  if (GameHistory.current.load() == 0) {
    ReportError("command not legal now", "undo");
    return false;
  }
  TakeBack(1);
  return true;
}

bool CmdRemove(const CommandLine &, GameHold &) {
  if (GameHistory.current.load() < 2) {
    ReportError("command not legal now", "remove");
    return false;
  }
  TakeBack(2);
  return true;
}

bool CmdWhite(const CommandLine &, GameHold &) {
  XboardState.engineSide = Black;
  Board &board = GameHistory.boards[GameHistory.current.load()];
  board.side = White;
  board.xside = Black;
  return true;
}

bool CmdBlack(const CommandLine &, GameHold &) {
  XboardState.engineSide = White;
  Board &board = GameHistory.boards[GameHistory.current.load()];
  board.side = Black;
  board.xside = White;
  return true;
}

bool CmdPlayOther(const CommandLine &, GameHold &) {
  XboardState.engineSide = GameHistory.boards[GameHistory.current.load()].xside;
  return true;
}

bool CmdGo(const CommandLine &, GameHold &) {
  XboardState.bookMisses = 0;
  XboardState.engineSide = GameHistory.boards[GameHistory.current.load()].side;
  return true;
}

bool CmdMoveNow(const CommandLine &, GameHold &hold) {
  StopSearchReleasingGameLock(hold);
  Search.expectedPonderKey = NoPonderKey;
  return true;
}

bool CmdEdit(const CommandLine &, GameHold &hold) {
  StopSearchWithoutMove(hold);
  XboardState.opponentIsComputer = false;
  SetColour(Red);
  EditPosition();
  ResetColour();
  return true;
}

bool CmdSetBoard(const CommandLine &command, GameHold &hold) {
  StopSearchWithoutMove(hold);
  XboardState.bookMisses = 0;
  XboardState.opponentIsComputer = false;
  // The FEN follows the command word; any number of blanks may separate them.
  const char *fen = command.rest;
  SetColour(Red);
  char reason[FenReasonSize];
  if (!ParseFen(fen, reason)) ReportIllegalPosition(reason);
  ResetColour();
  return true;
}

bool CmdAnalyze(const CommandLine &, GameHold &) {
  XboardState.engineSide = NoSide;
  XboardState.post = true;
  XboardState.analyzing = true;
  return true;
}

bool CmdExit(const CommandLine &, GameHold &hold) {
  XboardState.analyzing = false;
  StopSearchReleasingGameLock(hold);
  return true;
}

// ---------------------------------------------------------------------------
// The handlers of OtherCommands

void CmdXboard(const CommandLine &) { Print("\n"); }

void CmdProtover(const CommandLine &) {
  Print(
      "feature done=0\n"
      "feature ping=1\n"
      "feature playother=1\n"
      "feature san=0\n"
      "feature usermove=1\n"
      "feature time=1\n"
      "feature draw=1\n"
      "feature sigint=0\n"
      "feature sigterm=0\n"
      "feature reuse=1\n"
      "feature analyze=1\n"
      "feature myname=\"%s\"\n"
      "feature variants=\"normal,fischerandom\"\n"
      "feature colors=0\n"
      "feature ics=1\n"
      "feature name=1\n"
      "feature pause=0\n"
      "%s"
      "feature exclude=1\n"
      "feature setboard=1\n"
      "feature memory=1\n"
      "feature smp=1\n"
      "feature egt=\"%s\"\n"
      "feature nps=1\n"
      "feature done=1\n",
      VersionText, OptionFeatures().c_str(), EgtFeatureList().c_str());
}

void CmdNothing(const CommandLine &) {}

void CmdPost(const CommandLine &) { XboardState.post = true; }

void CmdNoPost(const CommandLine &) { XboardState.post = false; }

void CmdHard(const CommandLine &) {
  if (!Settings.noPonder) XboardState.ponderEnabled = true;
}

void CmdEasy(const CommandLine &) {
  // Only a search on the opponent's time (a ponder search) is ended.
  if (CurrentBoard().side != XboardState.engineSide.load()) StopSearch();
  XboardState.ponderEnabled = false;
}

void CmdForce(const CommandLine &) {
  {
    // Under GameLock: a search thread deciding on its move sees the engine
    // play no side from now on.
    std::lock_guard<std::recursive_mutex> hold(GameLock);
    XboardState.engineSide = NoSide;
  }
  // A search for the engine's move, or a ponder search, ends without a move,
  // so that a later "go" starts a search of its own; analysis goes on.
  if (!XboardState.analyzing.load() && SearchThreadsActive()) StopSearch();
}

void CmdPing(const CommandLine &command) {
  int n;
  if (ReadNumber(command, &n)) Print("pong %d\n", n);
}

void CmdComputer(const CommandLine &) { XboardState.opponentIsComputer = true; }

void CmdRating(const CommandLine &) {}

void CmdName(const CommandLine &) {
  Print("tellicsnoalias kibitz This is chessengine %s\n", VersionText);
}

void CmdIcs(const CommandLine &command) {
  char host[CommandLineSize];
  if (sscanf(command.rest, "%2047[^\n]", host) != 1) return;
  // The search thread reads the host under GameLock when it announces a move.
  std::lock_guard<std::recursive_mutex> hold(GameLock);
  strcpy(XboardState.icsHost, host);
}

void CmdBk(const CommandLine &) {
  char message[BookMessageSize];
  ProbeBook(CurrentBoard(), message);
  Print(" %s\n\n", message);
}

void CmdHint(const CommandLine &) {
  const Board board = CurrentBoard();
  if (board.occupied == 0) return;
  Move move = ProbeBook(board, nullptr);
  if (move == 0) {
    HashEntry entry;
    if (LookupHash(board.key, &entry)) move = HashEntryMove(entry);
  }
  if (move == 0) return;
  char text[16];
  MoveToText(board, move, text);
  Print("Hint: %s\n", text);
}

void CmdResult(const CommandLine &) { StopSearch(); }

void CmdVariant(const CommandLine &command) {
  char name[64];
  if (sscanf(command.rest, "%63s", name) != 1) name[0] = '\0';
  if (strcmp(name, "fischerandom") == 0)
    ChessVariant = Chess960Castles;
  else if (strcmp(name, "normal") == 0)
    ChessVariant = StandardChess;
  else
    ReportError("unsupported variant", name);
}
