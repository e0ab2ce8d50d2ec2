// PGN games read whole: the reader and the text helpers of PGN writers.
#include "game/pgn.h"

#include <cctype>
#include <cstring>

#include "board/fen.h"
#include "board/makemove.h"
#include "board/movegen.h"
#include "board/notation.h"
#include "board/tables.h"

namespace {

bool IsResultToken(const std::string &token) {
  return token == "1-0" || token == "0-1" || token == "1/2-1/2" || token == "*";
}

// Characters of a movetext symbol (moves, move numbers, results).
bool IsSymbolChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || std::strchr("_+#=:-/!?.*@", c) != nullptr;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// A key for a position set up from a FEN tag: the same text always gives the
// same key, so that a game's annotation does not depend on what was read
// before it (the board reader itself draws a random key).
uint64_t FenKey(const std::string &fen) {
  uint64_t hash = 0xcbf29ce484222325ull;
  for (unsigned char c : fen) {
    hash ^= c;
    hash *= 0x100000001b3ull;
  }
  return hash;
}

std::string Lower(std::string text) {
  for (char &c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The reader's state for the game being read.
struct GameReading {
  PgnGame game;
  bool started = false;  // a tag or movetext of the game has been seen
  bool inMovetext = false;
  bool stopped = false;        // moves are no longer read (error, or before movetext)
  int32_t depth = 0;           // variation nesting
  uint32_t variationLine = 0;  // line of the outermost open variation
  Board board;
  uint32_t ply = 0;
};

void StartGame(GameReading &reading, uint32_t number, uint32_t line) {
  reading = GameReading();
  reading.started = true;
  reading.game.number = number;
  reading.game.line = line;
  reading.game.start = InitialBoard;
  reading.game.startPly = 2;
}

// The starting position from the tags, when the movetext begins.
void SetUpStart(GameReading &reading) {
  PgnGame &game = reading.game;
  game.comments.assign(1, std::string());
  const std::string variant = Lower(TagValue(game, "Variant"));
  const bool chess960 = variant == "chess960" || variant == "chess 960" ||
                        variant == "fischerandom" || variant == "fischer random" ||
                        variant == "fischerrandom" || variant == "frc";
  if (!variant.empty() && variant != "standard" && variant != "chess" &&
      variant != "from position" && !chess960) {
    game.error = "Variant \"" + TagValue(game, "Variant") + "\" is not supported";
    reading.stopped = true;
  }
  const std::string fen = TagValue(game, "FEN");
  if (!fen.empty() && !reading.stopped) {
    Board board;
    uint32_t ply = 0;
    // A Chess960 game's FEN may give castling rights on any rook files.
    const uint8_t variantBefore = ChessVariant.load();
    if (chess960) ChessVariant = Chess960Castles;
    const bool accepted = ParseFenBoard(fen.c_str(), board, ply);
    ChessVariant = variantBefore;
    if (accepted) {
      board.key = FenKey(fen);
      game.start = board;
      game.startPly = ply < 2 ? 2 + board.side : ply;
      game.startFen = fen;
    } else {
      game.error = "The FEN tag is not a legal position";
      reading.stopped = true;
    }
  }
  reading.board = game.start;
  reading.ply = game.startPly;
}

void FinishGame(GameReading &reading, std::vector<PgnGame> &games) {
  if (!reading.started) return;
  PgnGame &game = reading.game;
  // A game of tags alone has its position checked all the same.
  if (!reading.inMovetext) SetUpStart(reading);
  // A variation left open swallowed the rest of the game's movetext: the
  // moves before it are kept, the game is told as faulty.
  if (reading.depth > 0 && game.error.empty())
    game.error =
        "Unclosed variation (opened on line " + std::to_string(reading.variationLine) + ")";
  if (game.result.empty()) {
    const std::string tag = TagValue(game, "Result");
    game.result = IsResultToken(tag) ? tag : "*";
  }
  games.push_back(std::move(game));
  reading = GameReading();
}

void AddComment(PgnGame &game, const std::string &text) {
  std::string trimmed = ValidUtf8(text);
  for (char &c : trimmed)
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  size_t first = trimmed.find_first_not_of(' ');
  if (first == std::string::npos) return;
  trimmed = trimmed.substr(first, trimmed.find_last_not_of(' ') - first + 1);
  std::string &slot = game.comments.back();
  if (!slot.empty()) slot += ' ';
  slot += trimmed;
}

// Reads one tag pair at text[pos] == '['; returns the position after it.
size_t ReadTag(const std::string &text, size_t pos, PgnGame &game) {
  size_t end = text.size();
  size_t p = pos + 1;
  while (p < end && IsBlank(text[p])) p++;
  size_t nameStart = p;
  while (p < end && (std::isalnum(static_cast<unsigned char>(text[p])) || text[p] == '_')) p++;
  std::string name = text.substr(nameStart, p - nameStart);
  while (p < end && IsBlank(text[p])) p++;
  bool good = !name.empty() && p < end && text[p] == '"';
  std::string value;
  if (good) {
    p++;
    while (p < end && text[p] != '"' && text[p] != '\n') {
      if (text[p] == '\\' && p + 1 < end && (text[p + 1] == '"' || text[p + 1] == '\\')) p++;
      value += text[p++];
    }
    good = p < end && text[p] == '"';
  }
  // The rest of the tag up to its bracket (or the line end of a bad one).
  while (p < end && text[p] != ']' && text[p] != '\n') p++;
  if (p < end && text[p] == ']') p++;
  if (good) game.tags.push_back(PgnTag{name, ValidUtf8(value)});
  return p;
}

// A SAN token made readable for ParseMove: check and annotation signs off,
// "0-0" castling, "=" before a promotion piece.
std::string NormalSan(std::string token) {
  if (token.size() > 4 && token.compare(token.size() - 4, 4, "e.p.") == 0)
    token.resize(token.size() - 4);
  while (!token.empty() && std::strchr("+#!?", token.back())) token.pop_back();
  if (token == "0-0" || token == "o-o") return "O-O";
  if (token == "0-0-0" || token == "o-o-o") return "O-O-O";
  const size_t n = token.size();
  if (n >= 3 && std::strchr("QRBNqrbn", token[n - 1]) &&
      (token[n - 2] == '1' || token[n - 2] == '8') && token[0] >= 'a' && token[0] <= 'h' &&
      token.find('=') == std::string::npos) {
    token.insert(n - 1, "=");
  }
  const size_t equals = token.find('=');
  if (equals != std::string::npos && equals + 1 < token.size())
    token[equals + 1] =
        static_cast<char>(std::toupper(static_cast<unsigned char>(token[equals + 1])));
  return token;
}

bool IsNullMoveToken(const std::string &token) {
  return token == "--" || token == "Z0" || token == "0000" || token == "@@@@";
}

Move ReadSan(const Board &board, const std::string &token) {
  if (token.empty() || IsNullMoveToken(token)) return 0;
  const std::string san = NormalSan(token);
  if (san.empty()) return 0;
  return ParseMove(board, san.c_str());
}

}  // namespace

std::string TagValue(const PgnGame &game, const char *name) {
  for (const PgnTag &tag : game.tags)
    if (tag.name == name) return tag.value;
  return std::string();
}

std::vector<PgnGame> ReadPgnGames(const std::string &text) {
  std::vector<PgnGame> games;
  GameReading reading;
  uint32_t line = 1;
  uint32_t number = 0;
  bool lineStart = true;
  const size_t end = text.size();
  size_t pos = 0;
  while (pos < end) {
    const char c = text[pos];
    if (c == '\n') {
      line++;
      pos++;
      lineStart = true;
      continue;
    }
    // An escape line: '%' in the first column.
    if (lineStart && c == '%') {
      while (pos < end && text[pos] != '\n') pos++;
      continue;
    }
    lineStart = false;
    if (IsBlank(c) || c == '\0') {
      pos++;
      continue;
    }
    if (c == '[') {
      if (reading.inMovetext) FinishGame(reading, games);
      if (!reading.started) StartGame(reading, ++number, line);
      pos = ReadTag(text, pos, reading.game);
      continue;
    }
    // Movetext from here on.
    if (!reading.started) StartGame(reading, ++number, line);
    if (!reading.inMovetext) {
      reading.inMovetext = true;
      SetUpStart(reading);
    }
    PgnGame &game = reading.game;
    if (c == '{' || c == ';') {
      const char close = c == '{' ? '}' : '\n';
      size_t close_at = text.find(close, pos + 1);
      if (close_at == std::string::npos) close_at = end;
      const std::string comment = text.substr(pos + 1, close_at - pos - 1);
      for (char k : comment)
        if (k == '\n') line++;
      if (reading.depth == 0 && !reading.stopped) AddComment(game, comment);
      pos = close_at < end && close == '}' ? close_at + 1 : close_at;
      continue;
    }
    if (c == '(') {
      if (reading.depth == 0) reading.variationLine = line;
      reading.depth++;
      pos++;
      continue;
    }
    if (c == ')') {
      if (reading.depth > 0) reading.depth--;
      pos++;
      continue;
    }
    if (c == '$') {
      pos++;
      while (pos < end && std::isdigit(static_cast<unsigned char>(text[pos]))) pos++;
      continue;
    }
    if (!IsSymbolChar(c)) {
      pos++;
      continue;
    }
    size_t tokenEnd = pos;
    while (tokenEnd < end && IsSymbolChar(text[tokenEnd])) tokenEnd++;
    std::string token = text.substr(pos, tokenEnd - pos);
    pos = tokenEnd;
    if (IsResultToken(token)) {
      if (reading.depth == 0) {
        game.result = token;
        FinishGame(reading, games);
      }
      continue;
    }
    // A move number in front ("12.", "12...", "12.e4").
    size_t digits = 0;
    while (digits < token.size() && std::isdigit(static_cast<unsigned char>(token[digits])))
      digits++;
    if (digits > 0 && digits < token.size() && token[digits] == '.') {
      token.erase(0, digits);
    } else if (digits == token.size()) {
      continue;
    }
    while (!token.empty() && token[0] == '.') token.erase(0, 1);
    if (token.empty() || reading.depth > 0 || reading.stopped) continue;
    // Annotation signs standing alone ("!", "?!", "+").
    if (token.find_first_not_of("!?+#") == std::string::npos) continue;
    const Move move = ReadSan(reading.board, token);
    if (move == 0) {
      game.error =
          "Illegal move " + MoveNumberText(reading.ply, reading.board.side == Black) + " " + token;
      reading.stopped = true;
      continue;
    }
    game.moves.push_back(move);
    game.comments.emplace_back();
    MakeMove(reading.board, move);
    reading.ply++;
  }
  FinishGame(reading, games);
  return games;
}

std::vector<Board> GamePositions(const PgnGame &game) {
  std::vector<Board> positions;
  positions.reserve(game.moves.size() + 1);
  positions.push_back(game.start);
  for (Move move : game.moves) {
    Board next = positions.back();
    MakeMove(next, move);
    positions.push_back(next);
  }
  return positions;
}

std::string SanWithCheck(const Board &board, Move move) {
  char san[32];
  MoveToSan(board, move, san);
  Board after = board;
  MakeMove(after, move);
  std::string text = san;
  if (InCheck(after)) {
    MoveList list;
    GenerateLegal(after, list);
    text += list.count == 0 ? "#" : "+";
  }
  return text;
}

std::string MoveNumberText(uint32_t ply, bool forBlack) {
  return std::to_string(ply / 2) + (forBlack ? "..." : ".");
}

std::string ValidUtf8(const std::string &text) {
  std::string out;
  out.reserve(text.size());
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == 0) {
      i++;
      continue;
    }
    if (c < 0x80) {
      out += char(c);
      i++;
      continue;
    }
    // The length of the sequence c begins and the range of its second byte
    // (no overlong forms, no surrogates, nothing above U+10FFFF).
    size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      if (c == 0xE0) low = 0xA0;
      if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      if (c == 0xF0) low = 0x90;
      if (c == 0xF4) high = 0x8F;
    }
    bool good = length > 0 && i + length <= n;
    for (size_t k = 1; good && k < length; k++) {
      const unsigned char next = static_cast<unsigned char>(text[i + k]);
      good = k == 1 ? next >= low && next <= high : next >= 0x80 && next <= 0xBF;
    }
    if (good) {
      out.append(text, i, length);
      i += length;
    } else {
      out += "\xEF\xBF\xBD";
      i++;
    }
  }
  return out;
}

std::string CommentSafe(const std::string &text) {
  std::string safe;
  for (char c : text) safe += c == '}' ? ')' : c;
  return safe;
}

std::string TagEscape(const std::string &text) {
  std::string escaped;
  for (char c : text) {
    if (c == '"' || c == '\\') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

std::vector<Move> ReadSanLine(const Board &board, const std::string &line) {
  std::vector<Move> moves;
  Board b = board;
  size_t pos = 0;
  while (pos < line.size()) {
    while (pos < line.size() && line[pos] == ' ') pos++;
    size_t end = line.find(' ', pos);
    if (end == std::string::npos) end = line.size();
    if (end == pos) break;
    const Move move = ReadSan(b, line.substr(pos, end - pos));
    if (move == 0) break;
    moves.push_back(move);
    MakeMove(b, move);
    pos = end;
  }
  return moves;
}
