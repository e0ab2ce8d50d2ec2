// The annotator's analysis of a game, the judgement of each move and the
// PGN and JSON texts made from them.
#include "annotate/annotate.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/settings.h"
#include "board/makemove.h"
#include "board/movegen.h"
#include "board/notation.h"
#include "board/tables.h"

// Turns one parsed game into a score for each position and then into text. ParseAnnotateOptions
// fills the options that the rest reads. AnalyseGame replays the game and stores its findings in a
// GameAnalysis, where entry i is the position before move i and entry i + 1 the one after it.
// AnnotatedGameText and GameJsonLines search nothing: they replay the same game and ask JudgeMove
// for the verdict on each move, so they must be given the analysis made from that very game.
// Stored scores are from the side to move; the texts show White's view.
const char AnnotateUsage[] =
    "Usage: kelvo annotate <games.pgn> [options]\n"
    "Searches every position of every game and writes the games back with a score\n"
    "after each move and the engine's line at each mistake.\n"
    "  --time S      seconds a position (decimals allowed; default 1)\n"
    "  --depth D     search each position to depth D instead of a time\n"
    "  --marks RULE  win: by the drop in the mover's win percentage (default);\n"
    "                cp: by the centipawns lost (see --margin)\n"
    "  --margin CP   centipawns a move may lose before it is marked by the cp rule\n"
    "                (default 50)\n"
    "  --out FILE    annotated PGN (default: beside the input, .annotated.pgn)\n"
    "  --html FILE   also write an HTML report with a plot, accuracy and diagrams\n"
    "  --jsonl FILE  also write one JSON line per move\n"
    "  --jobs N      annotate N games at once (default 1)\n"
    "  --hash MB     transposition table of each job in megabytes\n"
    "  --shard K/N   annotate only the games K, K+N, K+2N, ... (1 <= K <= N)\n"
    "Marks by win percentage: ?! drops 10 points or more, ? 20, ?? 30.\n"
    "Marks by centipawns: ?! loses more than the margin, ? a pawn, ?? three pawns.\n";

namespace {

// A decimal number of seconds into milliseconds (at least 1).
bool ReadSeconds(const std::string &text, uint32_t *ms) {
  char *end = nullptr;
  const double seconds = std::strtod(text.c_str(), &end);
  // strtod stops at the first character it can't use, so "1.5s" is refused by the test on end. An
  // empty text leaves end on the terminator and needs its own test. NaN would pass both
  // comparisons, hence isfinite. The upper bound of a day keeps the product at 86400000 ms, which
  // fits the 32-bit result.
  if (text.empty() || *end != '\0' || !std::isfinite(seconds) || seconds <= 0 || seconds > 86400)
    return false;
  // "1.5" gives 1500; "0.0004" rounds to 0 and is stored as 1.
  const long rounded = std::lround(seconds * 1000);
  *ms = rounded < 1 ? 1 : static_cast<uint32_t>(rounded);
  return true;
}

// Accepts a text only if all of it is a decimal number within low..high, and leaves value
// untouched otherwise. A number too large for long comes back from strtol as the largest long,
// which the range test refuses for the bounds used here.
bool ReadInteger(const std::string &text, long low, long high, long *value) {
  char *end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || v < low || v > high) return false;
  *value = v;
  return true;
}

bool EndsWith(const std::string &text, const char *suffix) {
  const size_t n = std::strlen(suffix);
  // The length test must come first: the sizes are unsigned, and the subtraction would wrap for a
  // text shorter than the suffix.
  return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

// A word of the form this annotator writes after a move ("+0.35/12",
// "#-2/9"), recognised when an annotated file is read again.
bool IsScoreWord(const std::string &text) {
  // Walks p over the text once. "+0.35/12" passes as sign, "0", point, "35", slash, "12"; "#-2/9"
  // skips the part up to the point and joins at the shared digits, slash, digits.
  size_t p = 0;
  if (p < text.size() && text[p] == '#') {
    p++;
    if (p < text.size() && text[p] == '-') p++;
  } else {
    if (p < text.size() && (text[p] == '+' || text[p] == '-')) p++;
    size_t digits = p;
    while (p < text.size() && std::isdigit(static_cast<unsigned char>(text[p]))) p++;
    // Digits and a point are required here, so a plain "1/2" is not taken for a score.
    if (p == digits || p >= text.size() || text[p] != '.') return false;
    p++;
  }
  size_t digits = p;
  while (p < text.size() && std::isdigit(static_cast<unsigned char>(text[p]))) p++;
  if (p == digits || p >= text.size() || text[p] != '/') return false;
  p++;
  digits = p;
  while (p < text.size() && std::isdigit(static_cast<unsigned char>(text[p]))) p++;
  // The depth needs at least one digit and must end the word.
  return p > digits && p == text.size();
}

// A comment of the game without the engine scores of an earlier annotation
// (score words and [%eval] commands, whoever wrote them) and without this
// annotator's note on a game cut short: what a person wrote is left.
std::string PeopleComment(const std::string &text) {
  // This wording must stay the same as the note AnnotatedGameText adds for a game with an error;
  // otherwise a second run would keep the old note and add another.
  if (text.find("the rest of the game is not annotated") != std::string::npos) return "";
  std::string rest = text;
  // Each pass erases the match it found, so the search can start from the front again and still
  // ends. A command without a closing bracket takes the rest of the comment with it. This runs
  // before the split into words because a command may contain spaces.
  for (size_t at; (at = rest.find("[%eval")) != std::string::npos;) {
    const size_t close = rest.find(']', at);
    rest.erase(at, close == std::string::npos ? std::string::npos : close + 1 - at);
  }
  std::string kept;
  size_t pos = 0;
  while (pos < rest.size()) {
    while (pos < rest.size() && rest[pos] == ' ') pos++;
    size_t end = rest.find(' ', pos);
    if (end == std::string::npos) end = rest.size();
    const std::string word = rest.substr(pos, end - pos);
    // Dropping words and joining the others with one space also evens out runs of spaces:
    // "+0.35/12 nice  try" becomes "nice try".
    if (!word.empty() && !IsScoreWord(word)) {
      if (!kept.empty()) kept += ' ';
      kept += word;
    }
    pos = end;
  }
  return kept;
}

// A mate is scored as AnnotateMate less its distance, so scores close to AnnotateMate on either
// side of zero are mates and the others are centipawns.
bool IsMate(int32_t score) { return std::abs(score) > AnnotateMate - AnnotateMateRange; }

// The score of a position from White's view.
int32_t WhiteView(int32_t score, uint8_t side) { return side == White ? score : -score; }

// King and at most one minor piece against a bare king, or kings alone.
bool TooLittleMaterial(const Board &board) {
  if (board.pieces[Pawn] | board.pieces[Rook] | board.pieces[Queen]) return false;
  // The count covers both sides together, so a bishop each makes 2 and the game goes on.
  return PopCount(board.pieces[Knight] | board.pieces[Bishop]) <= 1;
}

// Third occurrence of the position, fifty moves, or too little material.
bool DrawnByRule(const std::vector<Board> &positions, uint32_t i) {
  const Board &board = positions[i];
  // The counter runs in half-moves, so 100 stands for fifty moves by each side.
  if (board.fifty >= 100 || TooLittleMaterial(board)) return true;
  // A position from before the last capture or pawn move can't recur, so the search back stops
  // there. The limit i matters when a game starts from a position whose counter is already above
  // zero: without it the index would run below the first position.
  const uint32_t reach = board.fifty < i ? board.fifty : i;
  int32_t seen = 0;
  // The same side must be to move, so only even distances are compared. Two earlier matches plus
  // the position itself make three.
  for (uint32_t back = 2; back <= reach; back += 2) {
    if (positions[i - back].key == board.key && ++seen >= 2) return true;
  }
  return false;
}

void AppendJsonString(std::string &out, const std::string &text) {
  out += '"';
  for (char c : text) {
    // Quotes, backslashes and control characters are escaped; other bytes are copied unchanged, so
    // UTF-8 text passes through. The cast in the next test keeps bytes from 0x80 up from looking
    // negative, and so like control characters, where char is signed.
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else {
      out += c;
    }
  }
  out += '"';
}

// Centipawns for JSON: mates as +-10000.
int32_t JsonCentipawns(int32_t whiteScore) {
  // The distance to mate is lost here; AppendJsonMate gives it in a field of its own.
  if (IsMate(whiteScore)) return whiteScore > 0 ? 10000 : -10000;
  return whiteScore;
}

// A percentage with one decimal.
std::string JsonNumber(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

void AppendJsonMate(std::string &out, int32_t whiteScore) {
  if (!IsMate(whiteScore)) {
    out += "null";
    return;
  }
  // The difference is the distance in half-moves, rounded up to moves: 3 half-moves give (3 + 1) /
  // 2 = 2. A mate already on the board gives 0 for either side.
  const int32_t moves = (AnnotateMate - std::abs(whiteScore) + 1) / 2;
  out += std::to_string(whiteScore > 0 ? moves : -moves);
}

// Movetext words wrapped into lines of at most 79 characters (longer only
// where a word must not begin a line).
std::string WrapWords(const std::vector<std::string> &words) {
  std::string text, line;
  for (const std::string &word : words) {
    // A line never begins with '%', which would make it an escape line.
    if (!line.empty() && line.size() + 1 + word.size() > 79 && word[0] != '%') {
      // The space before the word counts too: a line of 74 characters still takes a word of 4 (79
      // in all), while one of 5 starts a new line.
      text += line + "\n";
      line.clear();
    }
    if (!line.empty()) line += ' ';
    line += word;
  }
  if (!line.empty()) text += line + "\n";
  return text;
}

// A comment as movetext words.
void AddCommentWords(std::vector<std::string> &words, const std::string &comment) {
  std::vector<std::string> parts;
  size_t pos = 0;
  const std::string safe = CommentSafe(comment);
  while (pos < safe.size()) {
    while (pos < safe.size() && safe[pos] == ' ') pos++;
    size_t end = safe.find(' ', pos);
    if (end == std::string::npos) end = safe.size();
    if (end > pos) parts.push_back(safe.substr(pos, end - pos));
    pos = end;
  }
  // A comment with no words left, such as one that held only old scores, leaves no empty braces
  // behind.
  if (parts.empty()) return;
  // The braces are joined to the first and last words, so a line may break inside a comment but
  // not between a brace and its word. A single word gets both.
  parts.front() = "{" + parts.front();
  parts.back() += "}";
  for (std::string &part : parts) words.push_back(std::move(part));
}

// The score after a move: for people in pawns, for programs as [%eval].
std::string ScoreComment(int32_t whiteScore, int32_t depth) {
  // Gives for example "+0.35/12 [%eval 0.35,12]". PeopleComment strips both parts when the file is
  // annotated again, so a change of either form must be made there and in IsScoreWord as well.
  const std::string eval = EvalCommand(whiteScore, depth);
  return FormatScore(whiteScore) + "/" + std::to_string(depth) + (eval.empty() ? "" : " " + eval);
}

}  // namespace

// Stops at the first bad word, with the options read up to then already stored. A repeated option
// overwrites the earlier value.
bool ParseAnnotateOptions(const std::vector<std::string> &words, AnnotateOptions &options,
                          std::string &error) {
  bool sawTime = false, sawDepth = false;
  for (size_t i = 0; i < words.size(); i++) {
    std::string word = words[i];
    if (word == "--help" || word == "-h") {
      options.help = true;
      continue;
    }
    // A word without two leading dashes, or "--" alone, is taken as the input file.
    if (word.compare(0, 2, "--") != 0 || word.size() == 2) {
      if (!options.input.empty()) {
        error = "more than one input file: " + options.input + ", " + word;
        return false;
      }
      options.input = word;
      continue;
    }
    std::string value;
    bool hasValue = false;
    // Only the first '=' splits the word, so a file name given as a value may contain others.
    const size_t equals = word.find('=');
    if (equals != std::string::npos) {
      value = word.substr(equals + 1);
      word = word.substr(0, equals);
      hasValue = true;
    }
    static const char *const names[] = {"--time",  "--depth", "--margin", "--out",   "--html",
                                        "--jsonl", "--jobs",  "--hash",   "--marks", "--shard"};
    bool known = false;
    // The name is checked before a value is fetched, so an unknown last word is reported as
    // unknown and not as lacking a value.
    for (const char *name : names) known = known || word == name;
    if (!known) {
      error = "unknown option " + words[i];
      return false;
    }
    if (!hasValue) {
      if (i + 1 >= words.size()) {
        error = "missing value after " + word;
        return false;
      }
      // The next word is consumed whatever it looks like, even with leading dashes.
      value = words[++i];
    }
    long number = 0;
    if (word == "--time") {
      if (!ReadSeconds(value, &options.limits.moveTimeMs)) {
        error = "bad time " + value + " (seconds a position, above 0)";
        return false;
      }
      sawTime = true;
    } else if (word == "--depth") {
      if (!ReadInteger(value, 1, 100, &number)) {
        error = "bad depth " + value + " (1 to 100)";
        return false;
      }
      options.limits.depth = static_cast<int32_t>(number);
      sawDepth = true;
    } else if (word == "--margin") {
      if (!ReadInteger(value, 0, 100000, &number)) {
        error = "bad margin " + value + " (centipawns, 0 or more)";
        return false;
      }
      options.marginCp = static_cast<int32_t>(number);
    } else if (word == "--jobs") {
      if (!ReadInteger(value, 1, 256, &number)) {
        error = "bad job count " + value + " (1 to 256)";
        return false;
      }
      options.jobs = static_cast<uint32_t>(number);
    } else if (word == "--marks") {
      if (value == "win") {
        options.marks = MarksByWinChance;
      } else if (value == "cp") {
        options.marks = MarksByCentipawns;
      } else {
        error = "bad mark rule " + value + " (win or cp)";
        return false;
      }
    } else if (word == "--shard") {
      const size_t slash = value.find('/');
      long k = 0, n = 0;
      // "2/5" gives k = 2 and n = 5. The test for a missing slash comes first because the two
      // substr calls depend on its position.
      if (slash == std::string::npos || !ReadInteger(value.substr(0, slash), 1, 1000000, &k) ||
          !ReadInteger(value.substr(slash + 1), 1, 1000000, &n) || k > n) {
        error = "bad shard " + value + " (K/N with 1 <= K <= N)";
        return false;
      }
      options.shardIndex = static_cast<uint32_t>(k);
      options.shardCount = static_cast<uint32_t>(n);
    } else if (word == "--hash") {
      if (!ReadInteger(value, 1, 4095, &number)) {
        error = "bad hash size " + value + " (1 to 4095 megabytes)";
        return false;
      }
      options.hashMb = static_cast<uint32_t>(number);
    } else if (value.empty()) {
      // Only the three file options get this far. An empty name has to be refused because an empty
      // html or jsonl means that no such output is wanted.
      error = "empty file name after " + word;
      return false;
    } else if (word == "--out") {
      options.output = value;
    } else if (word == "--html") {
      options.html = value;
    } else {
      options.jsonl = value;
    }
  }
  // Help needs no input file, so it returns before the checks below; a bad word anywhere on the
  // line has already failed.
  if (options.help) return true;
  if (sawTime && sawDepth) {
    error = "--time and --depth exclude each other";
    return false;
  }
  // Clears a depth the passed options may already hold, so that a run without --depth goes by
  // time. AnnotatedGameText takes a depth above 0 as the sign of a search by depth.
  if (!sawDepth) options.limits.depth = 0;
  if (options.input.empty()) {
    error = "no PGN file given";
    return false;
  }
  if (options.output.empty()) {
    std::string stem = options.input;
    // "games.pgn" becomes "games.annotated.pgn" and "games.txt" becomes "games.txt.annotated.pgn".
    // The default name is longer than the input's, so it can't be the same name.
    if (EndsWith(stem, ".pgn") || EndsWith(stem, ".PGN")) stem.resize(stem.size() - 4);
    options.output = stem + ".annotated.pgn";
  }
  return true;
}

int32_t ClippedScore(int32_t score) {
  // With both ends clipped, a fall from 900 to 600 counts as 500 to 500, no loss, while a fall
  // from 300 to 0 counts in full.
  if (score > ScoreClip) return ScoreClip;
  if (score < -ScoreClip) return -ScoreClip;
  return score;
}

std::string EvalCommand(int32_t whiteScore, int32_t depth) {
  std::string value;
  if (IsMate(whiteScore)) {
    const int32_t moves = (AnnotateMate - std::abs(whiteScore) + 1) / 2;
    // Zero moves means that the mate is already on the board; ScoreComment then leaves the command
    // out.
    if (moves == 0) return "";
    value = (whiteScore > 0 ? "#" : "#-") + std::to_string(moves);
  } else {
    // The sign is printed apart from the digits because integer division would lose it: -35 / 100
    // is 0, yet the text must be "-0.35". Unlike FormatScore, this form has no plus sign.
    const int32_t magnitude = std::abs(whiteScore);
    char text[32];
    std::snprintf(text, sizeof text, "%s%d.%02d", whiteScore < 0 ? "-" : "", magnitude / 100,
                  magnitude % 100);
    value = text;
  }
  return "[%eval " + value + "," + std::to_string(depth) + "]";
}

std::string FormatScore(int32_t whiteScore) {
  if (IsMate(whiteScore)) {
    // The sign comes from the score and not from the count, so a mated White still reads "#-0"
    // although the count is 0.
    const int32_t moves = (AnnotateMate - std::abs(whiteScore) + 1) / 2;
    return (whiteScore > 0 ? "#" : "#-") + std::to_string(moves);
  }
  const int32_t magnitude = std::abs(whiteScore);
  char text[32];
  std::snprintf(text, sizeof text, "%s%d.%02d",
                whiteScore > 0   ? "+"
                : whiteScore < 0 ? "-"
                                 : "",
                magnitude / 100, magnitude % 100);
  return text;
}

GameAnalysis AnalyseGame(const PgnGame &game, uint32_t index, const AnnotationLimits &limits,
                         AnnotateProgress progress, void *context) {
  GameAnalysis analysis;
  analysis.game = index;
  const std::vector<Board> positions = GamePositions(game);
  // The entries start zeroed, and those after an interruption stay that way, so the result is
  // complete only if the loop below reached its end.
  analysis.positions.resize(positions.size());
  // Called once a game and not once a position, so whatever the search remembers can serve the
  // game's later positions.
  NewAnnotationGame();
  for (uint32_t i = 0; i < positions.size() && !AnalysisInterrupted(); i++) {
    const Board &board = positions[i];
    PositionAnalysis &a = analysis.positions[i];
    // A draw with score 0 is the preset: stalemate and draws by rule fall through the branches
    // below without touching it.
    a.kind = PositionDrawn;
    a.side = board.side;
    a.best = 0;
    a.score = 0;
    a.depth = 0;
    MoveList list;
    GenerateLegal(board, list);
    // Tested before the draw rules, so a checkmate counts even when the fifty-move counter has run
    // out.
    if (list.count == 0) {
      if (InCheck(board)) {
        a.kind = PositionMated;
        // The side to move has lost, at distance 0; this is the score that prints as "#0" or
        // "#-0".
        a.score = -AnnotateMate;
      }
    } else if (game.moves.empty()) {
      // Nothing to judge in a game without moves.
      a.kind = PositionFailed;
    } else if (!DrawnByRule(positions, i)) {
      // The positions since the last capture or pawn move: only those can
      // repeat the searched one.
      const uint32_t back = board.fifty < i ? board.fifty : i;
      // The searched position comes last in the run of boards. With i = 10 and a counter of 4,
      // back is 4 and the five positions 6 to 10 are passed.
      const AnnotationSearch search = AnalysePosition(&positions[i - back], back + 1, limits);
      // The move is checked because the text writers turn it into notation and play it on a board.
      // One that fails leaves the position marked as failed, with score 0 and no move.
      if (search.found && CheckMoveLegal(board, search.best) == 0) {
        a.kind = PositionSearched;
        a.best = search.best;
        a.score = search.score;
        a.depth = search.depth;
        a.pv = search.pv;
      } else {
        a.kind = PositionFailed;
      }
    }
    if (progress) progress(context, index, i + 1);
  }
  return analysis;
}

std::string AnnotatedGameText(const PgnGame &game, const GameAnalysis &analysis,
                              const AnnotateOptions &options) {
  std::string text;
  // The seven-tag roster first, then the game's other tags, then ours.
  static const char *const roster[] = {"Event", "Site",  "Date",  "Round",
                                       "White", "Black", "Result"};
  for (const char *name : roster) {
    std::string value = TagValue(game, name);
    // The result comes from the game and not from its tag, so the tag agrees with the result word
    // that ends the movetext.
    if (std::strcmp(name, "Result") == 0) value = game.result;
    if (value.empty()) value = std::strcmp(name, "Date") == 0 ? "????.??.??" : "?";
    text += std::string("[") + name + " \"" + TagEscape(value) + "\"]\n";
  }
  for (const PgnTag &tag : game.tags) {
    // The prefix matches Annotator and the other tags written below, so annotating a file again
    // replaces them and doesn't pile them up.
    bool skip = tag.name.compare(0, 9, "Annotator") == 0;
    for (const char *name : roster) skip = skip || tag.name == name;
    if (!skip) text += "[" + tag.name + " \"" + TagEscape(tag.value) + "\"]\n";
  }
  text += std::string("[Annotator \"") + TagEscape(VersionText) + "\"]\n";
  char search[64];
  if (options.limits.depth > 0) {
    std::snprintf(search, sizeof search, "depth %d", options.limits.depth);
  } else {
    std::snprintf(search, sizeof search, "%.2f s a position", options.limits.moveTimeMs / 1000.0);
  }
  text += std::string("[AnnotatorSearch \"") + search + "\"]\n";
  if (options.marks == MarksByCentipawns) {
    text += "[AnnotatorMarks \"centipawns\"]\n";
    text += "[AnnotatorMargin \"" + std::to_string(options.marginCp) + "\"]\n\n";
  } else {
    text += "[AnnotatorMarks \"win percentage\"]\n\n";
  }

  const std::vector<Board> positions = GamePositions(game);
  std::vector<std::string> words;
  // A person's comment stays a comment of its own, apart from the score.
  auto ownComment = [&](uint32_t slot) {
    // Slot 0 is the comment before the first move and slot i + 1 the one after move i. The list
    // may be shorter than that, hence the test.
    if (slot < game.comments.size()) AddCommentWords(words, PeopleComment(game.comments[slot]));
  };
  ownComment(0);
  for (uint32_t i = 0; i < game.moves.size(); i++) {
    const Board &board = positions[i];
    // A game may start from a later position, so numbers count from its own starting ply.
    const uint32_t ply = game.startPly + i;
    const bool black = board.side == Black;
    const MoveVerdict v = JudgeMove(game, analysis, i, options);
    // Every move follows a comment, so Black's moves carry their number too.
    // The number and the move stay on one line.
    words.push_back(MoveNumberText(ply, black) + " " + SanWithCheck(board, game.moves[i]) + v.nag);
    AddCommentWords(words, ScoreComment(v.playedWhite, v.playedDepth));
    ownComment(i + 1);
    if (v.nag[0] != '\0') {
      // The engine's line from the position before the move.
      const PositionAnalysis &before = analysis.positions[i];
      std::vector<Move> line = ReadSanLine(board, before.pv);
      // The line must start with the best move, since the first score in it is that move's. If the
      // stored text can't be read or starts otherwise, the best move stands alone, so the line is
      // never empty.
      if (line.empty() || line[0] != before.best) line.assign(1, before.best);
      Board b = board;
      for (uint32_t k = 0; k < line.size(); k++) {
        const bool lineBlack = b.side == Black;
        // A number before the first move, before the one after its comment,
        // and before each move of White.
        std::string word = k == 0 ? "(" : "";
        // For a mistake by Black, k = 0 (Black) and k = 1 (White) have numbers, k = 2 (Black) goes
        // bare and k = 3 (White) has one again.
        if (k <= 1 || !lineBlack) word += MoveNumberText(ply + k, lineBlack) + " ";
        words.push_back(word + SanWithCheck(b, line[k]));
        if (k == 0) AddCommentWords(words, ScoreComment(v.bestWhite, v.bestDepth));
        // Played only after the move's text is made, because the notation depends on the position
        // before the move.
        MakeMove(b, line[k]);
      }
      // Joined to the last word so that no line starts with a lone bracket. In a line of one move
      // that word is the end of its score comment.
      words.back() += ")";
    }
  }
  if (!game.error.empty()) {
    AddCommentWords(words, game.error + ": the rest of the game is not annotated");
  }
  words.push_back(game.result);
  text += WrapWords(words);
  text += "\n";
  return text;
}

std::string GameJsonLines(const PgnGame &game, const GameAnalysis &analysis,
                          const AnnotateOptions &options) {
  std::string out;
  const std::vector<Board> positions = GamePositions(game);
  // Worked out once for the whole game: a move's weight depends on its neighbours, and a player's
  // figure on all of that player's moves.
  const GameAccuracy accuracy = GameAccuracies(game, analysis);
  for (uint32_t i = 0; i < game.moves.size(); i++) {
    const PositionAnalysis &before = analysis.positions[i];
    const MoveVerdict v = JudgeMove(game, analysis, i, options);
    // The ply counts from 1 within this game, even if the game starts from a later position.
    out += "{\"game\":" + std::to_string(game.number) + ",\"ply\":" + std::to_string(i + 1) +
           ",\"move\":";
    AppendJsonString(out, SanWithCheck(positions[i], game.moves[i]));
    out += ",\"best\":";
    // A game may go on after a position that counts as drawn or whose search failed; such a
    // position has no best move to name.
    if (before.kind == PositionSearched) {
      AppendJsonString(out, SanWithCheck(positions[i], before.best));
    } else {
      out += "null";
    }
    // Stored from the side to move, so it is turned to White's view to be comparable with the
    // played score, which already has it.
    const int32_t bestWhite = WhiteView(before.score, before.side);
    out += ",\"score\":" + std::to_string(JsonCentipawns(bestWhite)) + ",\"mate\":";
    AppendJsonMate(out, bestWhite);
    out += ",\"depth\":" + std::to_string(before.depth);
    out += ",\"played\":" + std::to_string(JsonCentipawns(v.playedWhite)) + ",\"played_mate\":";
    AppendJsonMate(out, v.playedWhite);
    out += ",\"played_depth\":" + std::to_string(v.playedDepth);
    out += ",\"loss\":" + std::to_string(v.loss);
    out += ",\"win_best\":" + JsonNumber(v.winBest) + ",\"win_played\":" + JsonNumber(v.winPlayed) +
           ",\"win_drop\":" + JsonNumber(v.winDrop);
    // The player's figure is that of the side that made this move, so it repeats on each of that
    // player's lines.
    out += ",\"accuracy\":" + JsonNumber(accuracy.moves[i]) +
           ",\"player_accuracy\":" + JsonNumber(accuracy.player[before.side]) + ",\"nag\":";
    AppendJsonString(out, v.nag);
    out += ",\"pv\":";
    AppendJsonString(out, before.pv);
    out += "}\n";
  }
  return out;
}
