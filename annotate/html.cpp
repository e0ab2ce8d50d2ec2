// The annotator's HTML report: one self-contained page (inline style and
// SVG, no script, nothing fetched) with, for each game, its header, a plot
// of the evaluation after every move and the list of its mistakes.
#include <cstdio>
#include <cstring>

#include "annotate/annotate.h"
#include "base/output.h"
#include "base/settings.h"
#include "board/makemove.h"

namespace {

// Plot geometry, in SVG user units.
constexpr int32_t PlotWidth = 760, PlotHeight = 220;
// What the margins leave for the curve is 760 - 44 - 12 = 704 units across and 220 - 12 - 26 = 182
// down. The left margin holds the percent labels and the bottom one the move numbers, so larger
// text there needs larger margins.
constexpr int32_t PlotLeft = 44, PlotRight = 12, PlotTop = 12, PlotBottom = 26;

// Tags, results, error texts and move labels go through here once, at the point where they join
// the markup. Escaping a text twice would show its entities to the reader.
std::string Html(const std::string &text) {
  std::string out;
  AppendHtmlEscaped(out, text.data(), text.size());
  return out;
}

// "+0.35" with a real minus sign for the page.
std::string PageScore(int32_t whiteScore) {
  std::string text = FormatScore(whiteScore);
  // The three bytes are U+2212 in UTF-8. They take the place of the single ASCII hyphen, so
  // "-0.35" keeps its digits from index 1 on.
  if (!text.empty() && text[0] == '-') return "\xE2\x88\x92" + text.substr(1);
  // A mate carries its minus behind the "#", where the test above does not see it. From "#-3" the
  // digits after both characters are kept and the longer sign is put between.
  const size_t minus = text.find("#-");
  if (minus != std::string::npos) return "#\xE2\x88\x92" + text.substr(minus + 2);
  return text;
}

// One decimal serves the table and the plot alike; in the plot it is a tenth of an SVG unit.
std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

std::string Players(const PgnGame &game) {
  std::string white = TagValue(game, "White"), black = TagValue(game, "Black");
  // "?" is PGN's own sign for an unknown value, so the dash has a name on both sides. The result
  // is still raw text, and callers pass it through Html.
  if (white.empty()) white = "?";
  if (black.empty()) black = "?";
  return white + " \xE2\x80\x93 " + black;
}

// The id uses the game's number in the file and not its index in the vector, so a shard's page
// keeps the file's numbering. ReportHead's index and ReportGame's section must build the same id
// for the links to work.
std::string GameId(const PgnGame &game) { return "g" + std::to_string(game.number); }
std::string MoveId(const PgnGame &game, uint32_t i) {
  // i counts half moves from 0 and the id counts them from 1: i = 0 in game 3 gives "g3-m1", and
  // the reply to that move is "g3-m2".
  return GameId(game) + "-m" + std::to_string(i + 1);
}

// The names returned are the classes that the style sheet in ReportHead colours. An unmarked move
// gives "", which callers can append without a test.
const char *NagClass(const char *nag) {
  if (std::strcmp(nag, "??") == 0) return "q2";
  if (std::strcmp(nag, "?") == 0) return "q1";
  if (std::strcmp(nag, "?!") == 0) return "q0";
  return "";
}

// The line of a position's search with move numbers, from board.
std::string NumberedLine(const Board &board, uint32_t ply, const std::string &pv, Move best) {
  std::vector<Move> line = ReadSanLine(board, pv);
  // The page presents this line as the engine's choice, so it has to open with best. When the text
  // yields no moves, or starts with another one, best alone is shown.
  if (line.empty() || line[0] != best) line.assign(1, best);
  std::string text;
  Board b = board;
  for (uint32_t k = 0; k < line.size(); k++) {
    const bool black = b.side == Black;
    if (k > 0) text += ' ';
    // A number stands before the first move and before each of White's. A line that Black opens is
    // numbered at k = 0, 1, 3, 5, and one that White opens at k = 0, 2, 4.
    if (k == 0 || !black) text += MoveNumberText(ply + k, black) + " ";
    // The move is written before it is made, because its notation depends on the position it is
    // played from. Making it then gives the next pass its board and side.
    text += SanWithCheck(b, line[k]);
    MakeMove(b, line[k]);
  }
  return text;
}

}  // namespace

// Leaves the body element open: the sections from ReportGame follow and ReportFoot closes it.
// RunAnnotate writes this part before the first search, so it can use only what the file and the
// options tell.
std::string ReportHead(const std::vector<PgnGame> &games, const AnnotateOptions &options) {
  std::string out =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<title>Annotated games: " +
      Html(options.input) +
      "</title>\n<style>\n"
      "body{font-family:system-ui,sans-serif;margin:1.5em auto;max-width:800px;"
      "color:#222;background:#fff;padding:0 1em}\n"
      "h1{font-size:1.5em}h2{font-size:1.2em;margin-bottom:.2em}\n"
      ".tags,.settings{color:#555;margin-top:0}\n"
      "section.game{border-top:1px solid #ccc;margin-top:1.5em}\n"
      "svg.plot{width:100%;height:auto;background:#fafafa;border:1px solid #ddd}\n"
      "svg .axis{stroke:#999;stroke-width:1}svg .grid{stroke:#ddd;stroke-width:1}\n"
      "svg .zero{stroke:#777;stroke-width:1}\n"
      "svg .curve{fill:none;stroke:#246;stroke-width:1.5}\n"
      "svg .pt{fill:#246}svg .q0{fill:#d9a400}svg .q1{fill:#e06000}svg .q2{fill:#c00}\n"
      "svg.plot text{font-size:11px;fill:#555}\n"
      ".moves{line-height:1.6}.moves span{white-space:nowrap}\n"
      ".moves .q0,.mistakes .q0{color:#a67c00}.moves .q1,.mistakes .q1{color:#c05000}\n"
      ".moves .q2,.mistakes .q2{color:#c00}.moves .q0,.moves .q1,.moves .q2{font-weight:bold}\n"
      ":target{background:#ffe680}\n"
      ".score,.line{color:#777;font-size:.85em}\n"
      "table.summary{border-collapse:collapse}table.summary td,table.summary th"
      "{padding:.1em .6em;text-align:right}\n"
      ".mistakes li{margin-bottom:1em}\n"
      "svg.board{display:block;width:100%;max-width:300px;height:auto;margin:.4em 0;"
      "font-family:\"DejaVu Sans\",\"Segoe UI Symbol\",\"Noto Sans Symbols 2\",sans-serif}\n"
      ".legend{font-size:.85em;color:#555}.legend .p{color:#c62828}.legend .b{color:#2e7d32}\n"
      "</style>\n</head>\n<body>\n<h1>Annotated games</h1>\n<p class=\"settings\">" +
      Html(options.input) + ", " + std::to_string(games.size()) +
      (games.size() == 1 ? " game" : " games") + ", searched by " + Html(VersionText) + " (";
  // A depth limit is named in preference to the time. With depth 12 the page says "depth 12"; with
  // no depth and 500 ms it says "0.50 s a position".
  if (options.limits.depth > 0) {
    out += "depth " + std::to_string(options.limits.depth);
  } else {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.2f s a position", options.limits.moveTimeMs / 1000.0);
    out += seconds;
  }
  out += "). ";
  // The limits are spelled out as words here, while JudgeMove compares with named constants. A
  // change to those constants has to be repeated in both texts.
  if (options.marks == MarksByCentipawns) {
    out += "A move is marked when it loses more than " + std::to_string(options.marginCp) +
           " centipawns against the engine's move: ?! below a pawn, ? from a pawn, ?? from three "
           "pawns. ";
  } else {
    out +=
        "A move is marked by the drop in its player's winning chances against the engine's "
        "move: ?! from 10 percentage points, ? from 20, ?? from 30. ";
  }
  out +=
      "Scores are in pawns from White's view; the plot shows White's winning chances in "
      "percent. Accuracy follows lichess's formula.</p>\n";
  if (games.size() > 1) {
    out += "<ol class=\"index\">\n";
    for (const PgnGame &game : games) {
      out += "<li><a href=\"#" + GameId(game) + "\">" + Html(Players(game)) + "</a> " +
             Html(game.result) + "</li>\n";
    }
    out += "</ol>\n";
  }
  return out;
}

// Works out the verdicts and labels once and draws the table, the plot, the mistakes and the move
// list from them, so the four agree. The analysis must hold one position more than the game has
// moves, since move i is judged from positions i and i + 1.
std::string ReportGame(const PgnGame &game, const GameAnalysis &analysis,
                       const AnnotateOptions &options) {
  // positions[i] is the board before move i, and positions[i + 1] the board after it.
  const std::vector<Board> positions = GamePositions(game);
  const uint32_t n = static_cast<uint32_t>(game.moves.size());
  std::vector<MoveVerdict> verdicts;
  std::vector<std::string> labels;  // "12... Qd2??"
  for (uint32_t i = 0; i < n; i++) {
    verdicts.push_back(JudgeMove(game, analysis, i, options));
    const Board &board = positions[i];
    // The labels are kept unescaped, so each place that prints one wraps it in Html.
    labels.push_back(MoveNumberText(game.startPly + i, board.side == Black) + " " +
                     SanWithCheck(board, game.moves[i]) + verdicts.back().nag);
  }

  std::string out = "<section class=\"game\" id=\"" + GameId(game) + "\">\n<h2>" +
                    std::to_string(game.number) + ". " + Html(Players(game)) + " &nbsp;" +
                    Html(game.result) + "</h2>\n";
  std::string tags;
  for (const char *name : {"Event", "Site", "Date", "Round", "ECO", "Opening", "XboardClock"}) {
    const std::string value = TagValue(game, name);
    if (value.empty() || value == "?" || value == "????.??.??") continue;
    if (!tags.empty()) tags += " \xC2\xB7 ";
    tags += Html(value);
  }
  if (!tags.empty()) out += "<p class=\"tags\">" + tags + "</p>\n";
  if (!game.error.empty())
    out += "<p class=\"q2\">" + Html(game.error) + ": the rest of the game is not annotated.</p>\n";

  // Per side: marks and the average loss of the moves judged.
  uint32_t marks[2][3] = {{0, 0, 0}, {0, 0, 0}}, judged[2] = {0, 0};
  uint64_t lossSum[2] = {0, 0};
  // The value n stands for no marked move so far.
  uint32_t worst = n;
  for (uint32_t i = 0; i < n; i++) {
    const int side = positions[i].side;
    const MoveVerdict &v = verdicts[i];
    // The engine's own moves are judged too, with a loss of 0, and so lower the average: losses of
    // 0, 0 and 90 give 30.0 cp.
    if (v.judged) {
      judged[side]++;
      lossSum[side] += static_cast<uint64_t>(v.loss);
    }
    const std::string nag = v.nag;
    if (nag == "?!") marks[side][0]++;
    if (nag == "?") marks[side][1]++;
    if (nag == "??") marks[side][2]++;
    // The test for n has to come first, because verdicts[n] does not exist. The largest centipawn
    // loss wins under either marking rule, and the strict comparison keeps the earliest of equal
    // losses.
    if (v.nag[0] && (worst == n || v.loss > verdicts[worst].loss)) worst = i;
  }
  const GameAccuracy accuracy = GameAccuracies(game, analysis);
  out +=
      "<table class=\"summary\"><tr><th></th><th>?!</th><th>?</th><th>?"
      "?</th>"
      "<th>accuracy</th><th>average loss</th></tr>\n";
  for (int side = 0; side < 2; side++) {
    out += std::string("<tr><th>") + (side == White ? "White" : "Black") + "</th>";
    for (int k = 0; k < 3; k++) out += "<td>" + std::to_string(marks[side][k]) + "</td>";
    out += "<td>" +
           (accuracy.played[side] ? Number(accuracy.player[side]) + " %" : std::string("-")) +
           "</td>";
    // A side with no judged move gets a dash, which also avoids a division by zero.
    out +=
        "<td>" +
        (judged[side] ? Number(double(lossSum[side]) / judged[side]) + " cp" : std::string("-")) +
        "</td></tr>\n";
  }
  out += "</table>\n";
  if (worst < n) {
    out += "<p>The game turned at <a href=\"#" + MoveId(game, worst) + "\">" + Html(labels[worst]) +
           "</a> (" + PageScore(verdicts[worst].bestWhite) + " \xE2\x86\x92 " +
           PageScore(verdicts[worst].playedWhite) + ").</p>\n";
  }

  // The plot: one point per move, the score after it.
  const int32_t innerWidth = PlotWidth - PlotLeft - PlotRight;
  const int32_t innerHeight = PlotHeight - PlotTop - PlotBottom;
  auto x = [&](uint32_t i) {
    // A single move would divide by n - 1 = 0, so it is put in the middle, at 44 + 352 = 396. With
    // more moves the first lies at 44 and the last at 748.
    return n <= 1 ? PlotLeft + innerWidth / 2.0 : PlotLeft + double(innerWidth) * i / double(n - 1);
  };
  // White's winning chances, 100 at the top.
  auto y = [&](int32_t whiteScore) {
    // SVG counts y downwards, hence 100 minus the percentage. A level score is 50 percent and
    // lands at 12 + 91 = 103.
    return PlotTop + double(innerHeight) * (100 - WinPercent(whiteScore)) / 100.0;
  };
  // This must stay the same scale as y above, or the grid would no longer fit the curve.
  auto yPercent = [&](int32_t percent) {
    return PlotTop + double(innerHeight) * (100 - percent) / 100.0;
  };
  out += "<svg class=\"plot\" xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " +
         std::to_string(PlotWidth) + " " + std::to_string(PlotHeight) + "\" width=\"" +
         std::to_string(PlotWidth) + "\" height=\"" + std::to_string(PlotHeight) +
         "\" role=\"img\" aria-label=\"Evaluation after each move\">\n";
  for (int32_t percent : {25, 75}) {
    const std::string yy = Number(yPercent(percent));
    out += "<line class=\"grid\" x1=\"" + std::to_string(PlotLeft) + "\" x2=\"" +
           std::to_string(PlotWidth - PlotRight) + "\" y1=\"" + yy + "\" y2=\"" + yy + "\"/>\n";
  }
  for (int32_t percent : {100, 75, 50, 25, 0}) {
    const std::string yy = Number(yPercent(percent));
    // The lines for 100, 50 and 0 are drawn here; 75 and 25 have theirs from the loop above and
    // get just a label.
    if (percent % 50 == 0) {
      out += std::string("<line class=\"") + (percent == 50 ? "zero" : "axis") + "\" x1=\"" +
             std::to_string(PlotLeft) + "\" x2=\"" + std::to_string(PlotWidth - PlotRight) +
             "\" y1=\"" + yy + "\" y2=\"" + yy + "\"/>\n";
    }
    // Text is placed by its baseline, so 4 units more bring the 11px label level with its line.
    out += "<text x=\"" + std::to_string(PlotLeft - 6) + "\" y=\"" + Number(yPercent(percent) + 4) +
           "\" text-anchor=\"end\">" + std::to_string(percent) + "%</text>\n";
  }
  // Move numbers along the bottom, about ten of them.
  const uint32_t fullMoves = (n + 1) / 2;
  // Rounding up keeps the labels to about ten: 80 half moves are 40 full moves, which gives a step
  // of 4, and 11 full moves give a step of 2.
  const uint32_t step = fullMoves <= 10 ? 1 : (fullMoves + 9) / 10;
  for (uint32_t i = 0; i < n; i++) {
    const uint32_t ply = game.startPly + i;
    // Only White's moves carry a number. The test is on the move number itself, so a step of 4
    // labels 4, 8, 12 and so on, also in a game that starts later than move 1.
    if (positions[i].side != White || (ply / 2) % step != 0) continue;
    out += "<text x=\"" + Number(x(i)) + "\" y=\"" + std::to_string(PlotHeight - 8) +
           "\" text-anchor=\"middle\">" + std::to_string(ply / 2) + "</text>\n";
  }
  if (n > 0) {
    out += "<polyline class=\"curve\" points=\"";
    for (uint32_t i = 0; i < n; i++) {
      if (i) out += ' ';
      out += Number(x(i)) + "," + Number(y(verdicts[i].playedWhite));
    }
    out += "\"/>\n";
  }
  // SVG paints in document order, so the points come after the curve to lie on top of it.
  for (uint32_t i = 0; i < n; i++) {
    const MoveVerdict &v = verdicts[i];
    const bool marked = v.nag[0] != '\0';
    std::string point = std::string("<circle class=\"pt") + (marked ? " " : "") + NagClass(v.nag) +
                        "\" cx=\"" + Number(x(i)) + "\" cy=\"" + Number(y(v.playedWhite)) +
                        "\" r=\"" + (marked ? "5" : "2.5") + "\"><title>" + Html(labels[i]) + " " +
                        PageScore(v.playedWhite) + "</title></circle>";
    // The link leads to the move's span in the list at the end of the section, which carries this
    // id.
    if (marked) point = "<a href=\"#" + MoveId(game, i) + "\">" + point + "</a>";
    out += point + "\n";
  }
  out += "</svg>\n";

  // The mistakes with the engine's move.
  std::string mistakes;
  for (uint32_t i = 0; i < n; i++) {
    const MoveVerdict &v = verdicts[i];
    if (!v.nag[0]) continue;
    // A mark is given only when this position was searched, so its best move and line can be used
    // here without another test.
    const PositionAnalysis &before = analysis.positions[i];
    const std::string best = MoveNumberText(game.startPly + i, positions[i].side == Black) + " " +
                             SanWithCheck(positions[i], before.best);
    char drop[96];
    // These chances are from the mover's view, while the scores beside them are from White's.
    // After a mistake by Black the score rises and the percentage falls.
    std::snprintf(drop, sizeof drop, " (%s's chances %.0f%% \xE2\x86\x92 %.0f%%)",
                  positions[i].side == White ? "White" : "Black", v.winBest, v.winPlayed);
    // The score with the engine's move, then with the move played.
    mistakes += std::string("<li class=\"") + NagClass(v.nag) + "\"><a href=\"#" + MoveId(game, i) +
                "\"><b>" + Html(labels[i]) + "</b></a> " + PageScore(v.bestWhite) +
                " \xE2\x86\x92 " + PageScore(v.playedWhite) + drop + "; better <b>" + Html(best) +
                "</b> <span class=\"line\">(" +
                Html(NumberedLine(positions[i], game.startPly + i, before.pv, before.best)) +
                ")</span>";
    // What the engine answers to the move played.
    const PositionAnalysis &after = analysis.positions[i + 1];
    // The position after the move may have been left unsearched without having failed; then there
    // is no engine answer to print.
    if (after.kind == PositionSearched) {
      mistakes +=
          "; answered by <b>" +
          Html(MoveNumberText(game.startPly + i + 1, positions[i + 1].side == Black) + " " +
               SanWithCheck(positions[i + 1], after.best)) +
          "</b> <span class=\"line\">(" +
          Html(NumberedLine(positions[i + 1], game.startPly + i + 1, after.pv, after.best)) +
          ")</span>";
    }
    mistakes += "\n" + BoardDiagram(positions[i], game.moves[i], before.best) +
                "<span class=\"legend\"><span class=\"p\">\xE2\x96\xA0</span> played &nbsp; "
                "<span class=\"b\">\xE2\x96\xA0</span> better</span></li>\n";
  }
  out += mistakes.empty() ? "<p>No mistakes found.</p>\n"
                          : "<h3>Mistakes</h3>\n<ol class=\"mistakes\">\n" + mistakes + "</ol>\n";

  // The moves, each with its score.
  out += "<p class=\"moves\">";
  // Marked or not, every move gets its span, as these ids are the targets of the links in the
  // plot, the mistakes and the turning point.
  for (uint32_t i = 0; i < n; i++) {
    const MoveVerdict &v = verdicts[i];
    out += std::string("<span id=\"") + MoveId(game, i) + "\"" +
           (v.nag[0] ? std::string(" class=\"") + NagClass(v.nag) + "\"" : std::string()) + ">" +
           Html(labels[i]) + " <span class=\"score\">" + PageScore(v.playedWhite) +
           "</span></span> ";
  }
  out += Html(game.result) + "</p>\n</section>\n";
  return out;
}

std::string ReportFoot() { return "</body>\n</html>\n"; }
