// A board diagram as inline SVG: squares, pieces as the chess characters of
// Unicode (drawn by the reader's own fonts, so the page fetches nothing),
// file and rank letters, and arrows for moves.
#include <cmath>
#include <cstdio>

#include "annotate/annotate.h"

namespace {

constexpr int32_t Square = 40;        // side of a square, in SVG units
constexpr int32_t Margin = 14;        // room for the file and rank letters
constexpr int32_t Side = 8 * Square;  // the board itself

std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

// Centre of a square, White at the bottom.
double CentreX(uint32_t square) { return Margin + (SquareFile(int(square)) + 0.5) * Square; }
double CentreY(uint32_t square) { return (7 - SquareRank(int(square)) + 0.5) * Square; }

// The squares a move goes from and to; castling as the king's two steps.
void MoveSquares(const Board &board, Move move, uint32_t &from, uint32_t &to) {
  if (MoveIsCastle(move)) {
    from = board.kingSquare[board.side];
    const bool kingSide = (move & MoveBits) == (CastleKingSide & MoveBits);
    to = (from & ~7u) | (kingSide ? 6u : 2u);
    return;
  }
  from = MoveFrom(move);
  to = MoveTo(move);
}

// A move as a shaft and a head, drawn as plain shapes (no marker
// references), the head's tip a little before the target square's centre.
std::string Arrow(const Board &board, Move move, const char *colour) {
  uint32_t from = 0, to = 0;
  MoveSquares(board, move, from, to);
  const double x1 = CentreX(from), y1 = CentreY(from);
  const double x2 = CentreX(to), y2 = CentreY(to);
  const double length = std::hypot(x2 - x1, y2 - y1);
  if (length <= 0) return "";
  const double ux = (x2 - x1) / length, uy = (y2 - y1) / length;
  const double tipX = x2 - ux * 6, tipY = y2 - uy * 6;
  const double baseX = tipX - ux * 16, baseY = tipY - uy * 16;
  const std::string style = std::string("fill=\"") + colour + "\" opacity=\"0.8\"";
  std::string out = "<line x1=\"" + Number(x1) + "\" y1=\"" + Number(y1) + "\" x2=\"" +
                    Number(baseX) + "\" y2=\"" + Number(baseY) + "\" stroke=\"" + colour +
                    "\" stroke-width=\"7\" stroke-linecap=\"round\" opacity=\"0.8\"/>\n";
  out += "<polygon points=\"" + Number(tipX) + "," + Number(tipY) + " " + Number(baseX - uy * 10) +
         "," + Number(baseY + ux * 10) + " " + Number(baseX + uy * 10) + "," +
         Number(baseY - ux * 10) + "\" " + style + "/>\n";
  return out;
}

}  // namespace

std::string BoardDiagram(const Board &board, Move played, Move better) {
  // Black chess characters for both sides (U+265A king .. U+265F pawn, in
  // the engine's piece order), with the text presentation selector so that
  // no system shows the pawn as an emoji; White's are filled white.
  static const char *const glyphs[6] = {"\xE2\x99\x9F\xEF\xB8\x8E", "\xE2\x99\x9E\xEF\xB8\x8E",
                                        "\xE2\x99\x9D\xEF\xB8\x8E", "\xE2\x99\x9C\xEF\xB8\x8E",
                                        "\xE2\x99\x9B\xEF\xB8\x8E", "\xE2\x99\x9A\xEF\xB8\x8E"};
  const int32_t width = Margin + Side, height = Side + Margin;
  std::string out = "<svg class=\"board\" xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " +
                    std::to_string(width) + " " + std::to_string(height) +
                    "\" role=\"img\" aria-label=\"Board before the move\">\n";
  for (int rank = 7; rank >= 0; rank--) {
    for (int file = 0; file < 8; file++) {
      const bool light = (rank + file) % 2 == 1;
      out += "<rect x=\"" + std::to_string(Margin + file * Square) + "\" y=\"" +
             std::to_string((7 - rank) * Square) + "\" width=\"" + std::to_string(Square) +
             "\" height=\"" + std::to_string(Square) + "\" fill=\"" +
             (light ? "#f0d9b5" : "#b58863") + "\"/>\n";
    }
  }
  for (uint32_t square = 0; square < 64; square++) {
    const uint8_t piece = board.mailbox[square];
    if (piece >= NoPiece) continue;
    const bool white = (board.colour[White] >> square) & 1;
    out += "<text x=\"" + Number(CentreX(square)) + "\" y=\"" + Number(CentreY(square) + 12) +
           "\" text-anchor=\"middle\" font-size=\"34\" fill=\"" + (white ? "#fff" : "#000") +
           "\" stroke=\"#000\" stroke-width=\"" + (white ? "1.2" : "0.4") +
           "\" style=\"paint-order:stroke\">" + glyphs[piece] + "</text>\n";
  }
  for (int i = 0; i < 8; i++) {
    out += "<text x=\"" + Number(Margin + (i + 0.5) * Square) + "\" y=\"" +
           std::to_string(Side + 11) + "\" text-anchor=\"middle\" font-size=\"11\" fill=\"#555\">" +
           char('a' + i) + "</text>\n";
    out +=
        "<text x=\"" + std::to_string(Margin / 2) + "\" y=\"" + Number((7 - i + 0.5) * Square + 4) +
        "\" text-anchor=\"middle\" font-size=\"11\" fill=\"#555\">" + char('1' + i) + "</text>\n";
  }
  if (better) out += Arrow(board, better, "#2e7d32");
  if (played) out += Arrow(board, played, "#c62828");
  out += "</svg>\n";
  return out;
}
