// All engine output: Print (standard output mirrored into the HTML log),
// LogPrint (log only), ReportError, terminal colours and the log file itself.
//
// Whole lines. Every write to standard output happens with one call under
// PrintLock, and every write to the log with one call under LogLock, so a
// line from one thread never lands inside another's. A line built from
// several parts (thinking output, listings) is composed in an OutputLine
// first and written with PrintLine.
//
// Plain output (no copy in the log) is used only for the banner and the
// command-line help, the rating error bars, the game result lines and the
// messages of the book maker and the endgame database set-up; PlainPrint is
// provided for those.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>

#define KELVO_PRINTF(f, a) __attribute__((format(printf, f, a)))

// Terminal colours. SetColour writes the reset sequence, then the colour's own.
enum Colour : int {
  Red,        // "\e[31m"
  Green,      // "\e[32m"
  Blue,       // "\e[34m"
  Bold,       // "\e[0;1m"
  BoldRed,    // "\e[31;1m"
  BoldGreen,  // "\e[32;1m"
  BoldBlue    // "\e[34;1m"
};

// Log levels of LogPrint, by what they hold; each is shown in a colour of its
// own in the log (red, green, blue).
enum : int {
  LogInput = 1,  // each input line, internal errors
  LogTrace = 2,  // search and time-management trace lines, engine options
  LogEvents = 3  // moves played with their FEN, tablebase detection
};

// The open HTML log, or none (stream null). The stream is unbuffered.
// OpenLog and CloseLog change it under both PrintLock and LogLock, so Print
// and LogPrint may run in any thread while the log is switched on or off.
struct LogFileRecord {
  std::atomic<FILE *> stream{nullptr};
  // File name of the open log (written under both locks).
  char name[64] = "";
  // A write to the open log failed (a full disk): nothing more is written to
  // it until it is closed, and the failure is reported once on standard
  // output (unreported until then), with its errno value.
  std::atomic<bool> failed{false};
  std::atomic<bool> unreported{false};
  std::atomic<int> error{0};
};
extern LogFileRecord LogFile;

// printf-style; writes to standard output and, when the log is open, the HTML
// form of the text to the log with no colour. Holds PrintLock for the call.
void Print(const char *format, ...) KELVO_PRINTF(1, 2);
void PrintV(const char *format, va_list args);

// printf-style; level LogInput, LogTrace or LogEvents. Writes the HTML form to the
// log in the level's colour; does nothing when the log is closed.
void LogPrint(int level, const char *format, ...) KELVO_PRINTF(2, 3);
void LogPrintV(int level, const char *format, va_list args);

// "Error (message): detail\n" through Print, in red on a terminal.
void ReportError(const char *message, const char *detail);

// "tellusererror Illegal position: reason\n" through Print: a rejected FEN
// or edit-mode position (an XBoard interface shows it in a dialog).
void ReportIllegalPosition(const char *reason);

// Colour sequences, written only when standard input is a terminal.
void SetColour(Colour colour);
void ResetColour();

// A line (or a block of lines) composed in parts: the bytes for standard
// output, colour sequences included, and the HTML form of the same text for
// the log (kept only while the log is open), colourless.
struct OutputLine {
  std::string text;
  std::string html;
};
// printf-style; the part lands in both forms exactly as Print would write it.
void LineAppend(OutputLine &line, const char *format, ...) KELVO_PRINTF(2, 3);
void LineAppendV(OutputLine &line, const char *format, va_list args);
// SetColour's and ResetColour's sequences, on a terminal only.
void LineColour(OutputLine &line, Colour colour);
void LineResetColour(OutputLine &line);
// Writes the text to standard output with one call under PrintLock and its
// HTML form to the log with one call.
void PrintLine(const OutputLine &line);

// Decimal digits of n through Print (used for node counts).
void PrintNumber(uint64_t n);

// Plain output: to standard output with one call under PrintLock, not logged.
void PlainPrint(const char *format, ...) KELVO_PRINTF(1, 2);

// Whether standard input is a terminal (decides colours).
bool StdinIsTerminal();

// Opens the log named by LogFileName (DDMMYY_HHMMSS_log.html, month 01-12)
// in the current directory and writes its header; when a log is already
// open, only writes the header again. An existing file is never replaced: on
// a clash "_1", "_2", ... go before "_log.html". A file that cannot be
// created leaves logging off and is reported on standard output, as is a
// write to the log that fails.
void OpenLog();
// Writes the footer and closes the log; nothing when no log is open.
void CloseLog();

// The log file name for a local time, "%02d%02d%02d_%02d%02d%02d_log.html"
// from day, month (1-12), year % 100, hour, minute, second.
void LogFileName(const struct tm &local, char name[32]);

// Appends text with the characters that would open markup or an entity
// ('<', '>', '&', '"') escaped; blanks and line ends stay as they are.
void AppendHtmlEscaped(std::string &out, const char *text, size_t length);

// Writes the HTML form of format and its arguments to stream: in the format's
// own text every line end becomes "<br>" and every blank "&nbsp;"; the text of
// each argument is written with '<', '>', '&' and '"' escaped (its blanks stay
// blanks). level 1..3 wraps the text in that level's font colour, 0 in none.
void WriteHtml(FILE *stream, int level, const char *format, va_list args);
