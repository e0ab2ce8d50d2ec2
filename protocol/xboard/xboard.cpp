#include "protocol/xboard/xboard.h"

#include <cstdio>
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
#include "book/book.h"
#include "game/game.h"
#include "game/position.h"
#include "protocol/line_reader.h"
#include "protocol/xboard/announce.h"
#include "protocol/xboard/command_loop.h"
#include "search/hash.h"
#include "search/modern_search.h"
#include "search/ordering.h"
#include "search/search.h"
#include "search/timeman.h"

struct ProtocolState ProtocolState;
struct TimeControl TimeControl;

int32_t SearchDepth() {
  uint32_t limit = TimeControl.depthLimit.load();
  return limit == 0 ? MaxSearchDepth : (int32_t)limit;
}

bool ReadNumber(const char *line, int *value) {
  if (sscanf(line, "%*s %d", value) == 1) return true;
  ReportError("missing parameter", line);
  return false;
}

void ResetProtocolState() {
  std::lock_guard<std::recursive_mutex> hold(GameLock);
  ProtocolState.engineSide = Black;
  ProtocolState.post = true;
  ProtocolState.analyzing = false;
  ProtocolState.ponderEnabled = false;
  ProtocolState.opponentIsComputer = false;
  strcpy(ProtocolState.icsHost, "-");
  ProtocolState.bookMisses = 0;
  ProtocolState.clearTablesPending = false;
  TimeControl.myTime = 300000;
  TimeControl.moveTimeMs = 0;
  TimeControl.depthLimit = 0;
  TimeControl.incrementMs = 0;
  TimeControl.movesPerControl = 0;
  TimeControl.clockStart = 0;
  TimeControl.nps = 0;
  // No ponder search is expected yet.
  SearchState.expectedPonderKey = NoPonderKey;
  InstallXboardSearchHooks();
}

namespace {

// History, killers and the table; only while no search thread runs.
void ClearSearchTables() {
  ResetHistory();
  ResetKillers();
  ModernClearTables();
  ClearHash();
  LogPrint(LogGreen, "Cleared the hash table, history and killers\n");
}

bool SearchThreadsRunning() {
  std::lock_guard<std::mutex> guard(SearchState.threadMutex);
  return SearchState.activeThreads != 0;
}

}  // namespace

void ClearTablesIfPending() {
  if (ProtocolState.clearTablesPending.exchange(false)) ClearSearchTables();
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
  const uint8_t side = ProtocolState.engineSide.load();
  ProtocolState.engineSide = NoSide;
  StopSearchReleasingGameLock(hold);
  ProtocolState.engineSide = side;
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
void StartSearch(int32_t depth, bool timed, uint64_t nodes = 0) {
  const uint32_t current = GameHistory.current.load();
  SearchLimits limits;
  limits.depth = depth;
  limits.nodes = nodes;
  GameHistory.searchRoot = current;
  SetInfiniteTime();
  if (timed && limits.nodes == 0) {
    limits.nodes = ComputeNodeAllotment();
    if (limits.nodes == 0) {
      ComputeTimeAllotment();
      SetFiniteTime();
    }
  }
  ClearTablesIfPending();
  StartSearchThread(NewSearchJob(GameHistory.boards[current], limits));
}

}  // namespace

// ---------------------------------------------------------------------------
// After every game command

void AfterCommand(GameHold &hold) {
  // 1. The current position and its moves.
  Board board = GameHistory.boards[GameHistory.current.load()];
  MoveList list;
  GenerateLegal(board, list);

  // 2. A finished game only repeats its result.
  char result[ResultTextSize];
  if (CheckGameEnd(result)) {
    PlainPrint("%s", result);
    return;
  }

  // A rejected position: nothing to analyse, nothing to play.
  if (board.occupied == 0) return;

  // 3. Analysis restarts on the position as it now is.
  if (ProtocolState.analyzing.load()) {
    SearchJob *job = NewSearchJob(board, MaxSearchDepth);
    GameHistory.searchRoot = GameHistory.current.load();
    StopSearchReleasingGameLock(hold);
    SetInfiniteTime();
    ClearTablesIfPending();
    StartSearchThread(job);
    return;
  }

  // 4. Not the engine's turn: a ponder search, if any, goes on.
  if (board.side != ProtocolState.engineSide.load()) {
    return;
  }

  // The engine could not record the move it would find.
  if (!GameRecordHasRoom()) {
    return;
  }

  // 5. The book.
  if (list.count >= 2 && ProtocolState.bookMisses < BookMissLimit) {
    Move move = ProbeBook(board, nullptr);
    if (move) {
      ProtocolState.bookMisses = 0;
      StopSearchReleasingGameLock(hold);
      SearchState.expectedPonderKey = NoPonderKey;
      LogPrint(LogGreen, "Making book move\n");
      AnnounceMove(move, true);
      return;
    }
    ProtocolState.bookMisses++;
  }

  // 6. Ponder hit: the running search is on this very position.
  if (ProtocolState.ponderEnabled.load() && SearchState.running.load() &&
      SearchState.expectedPonderKey.load() == board.key) {
    if (TimeControl.nps.load() == 0 || TimeControl.depthLimit.load() != 0) {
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
    SearchState.expectedPonderKey = NoPonderKey;
    StartSearch(SearchDepth(), true, nodes);
    return;
  }

  // 7. A new search for the engine's move.
  StopSearchReleasingGameLock(hold);
  SearchState.expectedPonderKey = NoPonderKey;
  StartSearch(SearchDepth(), true);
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
// Group 1: each returns whether AfterCommand follows.

bool CmdMove(const char *line, GameHold &hold) {
  Move move = ParseMove(GameHistory.boards[GameHistory.current.load()], line);
  if (move == 0) return true;
  PrepareUserMove(hold);
  PlayMove(move);
  return true;
}

bool CmdNull(const char *, GameHold &hold) {
  PrepareUserMove(hold);
  PlayMove(NullMove);
  return true;
}

bool CmdUserMove(const char *line, GameHold &hold) {
  char text[CommandLineSize];
  if (sscanf(line, "%*s %2047s", text) != 1) {
    ReportError("missing parameter", line);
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

bool CmdNew(const char *, GameHold &hold) {
  StopSearchWithoutMove(hold);
  NewGame();
  TimeControl.depthLimit = 0;
  // In analysis the engine keeps playing no side, so that the analysis
  // search can never play a move for one.
  if (!ProtocolState.analyzing.load()) ProtocolState.engineSide = Black;
  ProtocolState.bookMisses = 0;
  ProtocolState.opponentIsComputer = false;
  StartClock();
  return true;
}

// A refused take-back changes nothing, so no AfterCommand follows: a running
// search goes on.
bool CmdUndo(const char *, GameHold &) {
  if (GameHistory.current.load() == 0) {
    ReportError("command not legal now", "undo");
    return false;
  }
  TakeBack(1);
  return true;
}

bool CmdRemove(const char *, GameHold &) {
  if (GameHistory.current.load() < 2) {
    ReportError("command not legal now", "remove");
    return false;
  }
  TakeBack(2);
  return true;
}

bool CmdWhite(const char *, GameHold &) {
  ProtocolState.engineSide = Black;
  Board &board = GameHistory.boards[GameHistory.current.load()];
  board.side = White;
  board.xside = Black;
  return true;
}

bool CmdBlack(const char *, GameHold &) {
  ProtocolState.engineSide = White;
  Board &board = GameHistory.boards[GameHistory.current.load()];
  board.side = Black;
  board.xside = White;
  return true;
}

bool CmdPlayOther(const char *, GameHold &) {
  ProtocolState.engineSide = GameHistory.boards[GameHistory.current.load()].xside;
  return true;
}

bool CmdGo(const char *, GameHold &) {
  ProtocolState.bookMisses = 0;
  ProtocolState.engineSide = GameHistory.boards[GameHistory.current.load()].side;
  return true;
}

bool CmdMoveNow(const char *, GameHold &hold) {
  StopSearchReleasingGameLock(hold);
  SearchState.expectedPonderKey = NoPonderKey;
  return true;
}

bool CmdEdit(const char *, GameHold &hold) {
  StopSearchWithoutMove(hold);
  ProtocolState.opponentIsComputer = false;
  SetColour(Red);
  EditPosition();
  ResetColour();
  return true;
}

bool CmdSetBoard(const char *line, GameHold &hold) {
  StopSearchWithoutMove(hold);
  ProtocolState.bookMisses = 0;
  ProtocolState.opponentIsComputer = false;
  // The FEN follows the command word; any number of blanks may separate them.
  const char *fen = line;
  while (*fen == ' ' || *fen == '\t') fen++;
  while (*fen && *fen != ' ' && *fen != '\t' && *fen != '\n') fen++;
  while (*fen == ' ' || *fen == '\t') fen++;
  SetColour(Red);
  char reason[FenReasonSize];
  if (!ParseFen(fen, reason)) ReportIllegalPosition(reason);
  ResetColour();
  return true;
}

bool CmdAnalyze(const char *, GameHold &) {
  ProtocolState.engineSide = NoSide;
  ProtocolState.post = true;
  ProtocolState.analyzing = true;
  return true;
}

bool CmdExit(const char *, GameHold &hold) {
  ProtocolState.analyzing = false;
  StopSearchReleasingGameLock(hold);
  return true;
}

// ---------------------------------------------------------------------------
// Group 2

void CmdXboard(const char *) { Print("\n"); }

// The values of the Profile option, the current one marked with "*".
std::string ProfileComboList() {
  std::string list;
  for (int32_t p = 0; p < ProfileCount; p++) {
    if (p) list += " /// ";
    if (p == Settings.profile.load()) list += "*";
    list += ProfileNames[p];
  }
  return list;
}

void CmdProtover(const char *) {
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
      "feature variants=\"normal\"\n"
      "feature colors=0\n"
      "feature ics=1\n"
      "feature name=1\n"
      "feature pause=0\n"
      "feature option=\"ResetHash -button\"\n"
      "feature option=\"log -check 0\"\n"
      "feature option=\"bookfile -path %s\"\n"
      "feature option=\"icstalk -combo kibitz /// whisper /// *adaptive /// notalk \"\n"
      "feature option=\"Profile -combo %s\"\n"
      "feature setboard=1\n"
      "feature memory=1\n"
      "feature smp=1\n"
      "feature egt=\"%s\"\n"
      "feature nps=1\n"
      "feature done=1\n",
      VersionText, Settings.bookFile.c_str(), ProfileComboList().c_str(), EgtFeatureList().c_str());
}

void CmdNothing(const char *) {}

void CmdPost(const char *) { ProtocolState.post = true; }

void CmdNoPost(const char *) { ProtocolState.post = false; }

void CmdHard(const char *) {
  if (!Settings.noPonder) ProtocolState.ponderEnabled = true;
}

void CmdEasy(const char *) {
  // Only a search on the opponent's time (a ponder search) is ended.
  if (CurrentBoard().side != ProtocolState.engineSide.load()) StopSearch();
  ProtocolState.ponderEnabled = false;
}

void CmdForce(const char *) {
  {
    // Under GameLock: a search thread deciding on its move sees the engine
    // play no side from now on.
    std::lock_guard<std::recursive_mutex> hold(GameLock);
    ProtocolState.engineSide = NoSide;
  }
  // A search for the engine's move, or a ponder search, ends without a move,
  // so that a later "go" starts a search of its own; analysis goes on.
  if (!ProtocolState.analyzing.load() && SearchThreadsActive()) StopSearch();
}

void CmdPing(const char *line) {
  int n;
  if (ReadNumber(line, &n)) Print("pong %d\n", n);
}

void CmdComputer(const char *) { ProtocolState.opponentIsComputer = true; }

void CmdRating(const char *) {}

void CmdName(const char *) { Print("tellicsnoalias kibitz This is chessengine %s\n", VersionText); }

void CmdIcs(const char *line) {
  char host[CommandLineSize];
  if (sscanf(line, "%*s %2047[^\n]", host) != 1) return;
  // The search thread reads the host under GameLock when it announces a move.
  std::lock_guard<std::recursive_mutex> hold(GameLock);
  strcpy(ProtocolState.icsHost, host);
}

void CmdBk(const char *) {
  char message[BookMessageSize];
  ProbeBook(CurrentBoard(), message);
  Print(" %s\n\n", message);
}

void CmdHint(const char *) {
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

void CmdResult(const char *) { StopSearch(); }

void CmdOption(const char *line) {
  char text[CommandLineSize];
  if (sscanf(line, "%*s %2047[^\n]", text) != 1) text[0] = '\0';
  LogPrint(LogGreen, "got engine option:%s\n", text);

  if (strcmp(text, "ResetHash") == 0) {
    // History, killers, then the table, never under a running search. A
    // search for the engine's move or a ponder search goes on undisturbed and
    // the tables are cleared before the next search starts; an analysis
    // starts again on cleared tables. GameLock keeps the search thread from
    // starting a ponder search meanwhile.
    GameHold hold(GameLock);
    if (ProtocolState.analyzing.load()) {
      ProtocolState.clearTablesPending = true;
      AfterCommand(hold);
    } else if (!SearchThreadsRunning()) {
      ProtocolState.clearTablesPending = false;
      ClearSearchTables();
    } else {
      ProtocolState.clearTablesPending = true;
      LogPrint(LogGreen, "ResetHash: the tables are cleared before the next search\n");
    }
  } else if (strncmp(text, "log=0", 5) == 0) {
    CloseLog();
  } else if (strncmp(text, "log=1", 5) == 0) {
    OpenLog();
  } else if (strncmp(text, "bookfile", 8) == 0) {
    // "bookfile=<name>": the name starts after the separator.
    const char *name = strlen(text) >= 9 ? text + 9 : "";
    LogPrint(LogGreen, "bookfile set to %s\n", name);
    // The search thread probes the book under GameLock.
    std::lock_guard<std::recursive_mutex> hold(GameLock);
    Settings.bookFile = name;
  } else if (strncmp(text, "Profile=", 8) == 0) {
    // Read by the next search when it starts.
    const int32_t profile = ProfileFromName(text + 8);
    if (profile >= 0) {
      Settings.profile = profile;
    } else {
      Print("Error (unknown profile): %s\n", text + 8);
    }
  } else if (strncmp(text, "icstalk=", 8) == 0) {
    const char *mode = text + 8;
    if (strncmp(mode, "kibitz", 6) == 0) {
      Settings.icsTalk = TalkKibitz;
    } else if (strncmp(mode, "whisper", 7) == 0) {
      Settings.icsTalk = TalkWhisper;
    } else if (strncmp(mode, "adaptive", 8) == 0) {
      Settings.icsTalk = TalkAdaptive;
    } else if (strncmp(mode, "notalk", 6) == 0) {
      Settings.icsTalk = TalkNone;
    }
  }
}
