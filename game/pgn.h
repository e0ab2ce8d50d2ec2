// PGN games read whole: the reader that turns a file's text into games (tags,
// starting position, the moves that replay, the game's own comments, the
// reason the moves stop early) and the text helpers of a PGN writer. The
// annotator reads its games here.
//
// The book maker still has a reader of its own, tuned to taking the first
// plies of games and stopping at the first comment.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "board/board.h"

struct PgnTag {
  std::string name;
  std::string value;
};

struct PgnGame {
  uint32_t number;  // 1 for the first game of the file
  uint32_t line;    // line of the file where the game starts
  std::vector<PgnTag> tags;
  Board start;              // the initial position, or the FEN tag's
  uint32_t startPly;        // ply counter of start: 2 * full-move number + side to move
  std::string startFen;     // FEN tag as given, or empty for the initial position
  std::vector<Move> moves;  // the moves that replay from start, in order
  // comments[i]: the game's own comments after the first i moves (comments[0]
  // comes before the first move); moves.size() + 1 entries, "" for none.
  std::vector<std::string> comments;
  std::string result;  // termination marker: "1-0", "0-1", "1/2-1/2" or "*"
  // Why the moves stop before the end of the movetext (an illegal move, a bad
  // FEN tag), or "" when every move was read.
  std::string error;
};

// Reads every game of a PGN text. Tag pairs, brace and semicolon comments,
// escape lines, move numbers, NAGs, move suffixes (!, ?, +, #) and nested
// variations are understood; variations and NAGs are dropped. SAN is read
// leniently: "0-0" castling, promotions without "=", long algebraic moves.
// Games whose moves stop early keep what was read before the bad move. A
// variation still open where the game ends (at the next game's tags or the
// end of the text) is an error of that game; the moves before it are kept.
// Tag values and comments are made valid UTF-8 (see ValidUtf8).
std::vector<PgnGame> ReadPgnGames(const std::string &text);

// Position and ply counter after the first n moves of game (n <= moves.size()).
std::vector<Board> GamePositions(const PgnGame &game);

// Value of a tag, or "" when the game lacks it.
std::string TagValue(const PgnGame &game, const char *name);

// SAN of move in board with "+" or "#" appended when it checks or mates.
std::string SanWithCheck(const Board &board, Move move);

// Move number text before the move made from a position with ply counter
// ply: "12." for White, "12..." for Black.
std::string MoveNumberText(uint32_t ply, bool forBlack);

// Text made valid UTF-8: every byte that is not part of a well-formed UTF-8
// character becomes U+FFFD, and NUL bytes are dropped. The reader applies it
// to every tag value and comment, so that what a game holds can be written
// out as it is.
std::string ValidUtf8(const std::string &text);

// Text made safe for a PGN comment (no closing brace) or a tag value
// (backslash and quote escaped).
std::string CommentSafe(const std::string &text);
std::string TagEscape(const std::string &text);

// Reads a SAN line ("Nf3 d5 c4+") from board; stops at the first token that
// is not a legal move there. Returns the moves.
std::vector<Move> ReadSanLine(const Board &board, const std::string &line);
