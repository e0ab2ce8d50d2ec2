#include "base/output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <string>

#include "base/locks.h"
#include "base/settings.h"

LogFileRecord LogFile;

namespace {

const char *const ColourSequence[] = {
    "\x1b[31m", "\x1b[32m", "\x1b[34m", "\x1b[0;1m", "\x1b[31;1m", "\x1b[32;1m", "\x1b[34;1m",
};
const char ResetSequence[] = "\x1b[0m";

const char *const LevelTag[] = {
    "",
    "<font color=\"red\">",
    "<font color=\"green\">",
    "<font color=\"blue\">",
};

// Formats one conversion with its already-fetched value and writes it escaped.
template <typename T>
void WriteConversion(std::string &stream, const char *directive, bool starWidth, int width,
                     bool starPrecision, int precision, T value) {
  char small[256];
  int length;
  if (starWidth && starPrecision) {
    length = snprintf(small, sizeof small, directive, width, precision, value);
  } else if (starWidth) {
    length = snprintf(small, sizeof small, directive, width, value);
  } else if (starPrecision) {
    length = snprintf(small, sizeof small, directive, precision, value);
  } else {
    length = snprintf(small, sizeof small, directive, value);
  }
  if (length < 0) return;
  if (static_cast<size_t>(length) < sizeof small) {
    AppendHtmlEscaped(stream, small, static_cast<size_t>(length));
    return;
  }
  std::string big(static_cast<size_t>(length) + 1, '\0');
  if (starWidth && starPrecision) {
    snprintf(&big[0], big.size(), directive, width, precision, value);
  } else if (starWidth) {
    snprintf(&big[0], big.size(), directive, width, value);
  } else if (starPrecision) {
    snprintf(&big[0], big.size(), directive, precision, value);
  } else {
    snprintf(&big[0], big.size(), directive, value);
  }
  AppendHtmlEscaped(stream, big.data(), static_cast<size_t>(length));
}

// The text of format and its arguments, as printf makes it.
std::string Formatted(const char *format, va_list args) {
  char small[512];
  va_list copy;
  va_copy(copy, args);
  const int length = vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (length < 0) return std::string();
  if (static_cast<size_t>(length) < sizeof small) return std::string(small, length);
  std::string big(static_cast<size_t>(length) + 1, '\0');
  va_copy(copy, args);
  vsnprintf(&big[0], big.size(), format, copy);
  va_end(copy);
  big.resize(static_cast<size_t>(length));
  return big;
}

// One write of the whole text: standard output (and the log) are unbuffered,
// so this is a single write call, and no other writer's bytes can land
// inside it.
void WriteWhole(FILE *stream, const std::string &text) {
  if (!text.empty()) fwrite(text.data(), 1, text.size(), stream);
}

// After a write to the log: a failed one stops the writing and leaves the
// report for ReportLogFailure. Caller holds PrintLock or LogLock.
void CheckLogWrite(FILE *log) {
  if (!ferror(log) || LogFile.failed.exchange(true)) return;
  LogFile.error.store(errno);
  LogFile.unreported.store(true);
}

// The report of a failed log write, once, on standard output only. Takes
// PrintLock: the caller holds LogLock only together with PrintLock (the
// order is PrintLock, then LogLock).
void ReportLogFailure() {
  if (!LogFile.unreported.load()) return;
  std::lock_guard<std::recursive_mutex> guard(PrintLock);
  if (!LogFile.unreported.exchange(false)) return;
  fprintf(stdout, "Error (cannot write log): %s: %s; logging stops\n", LogFile.name,
          strerror(LogFile.error.load()));
}

// Creates the log file exclusively: baseName, or on a clash the same name with
// "_1", "_2", ... before its "_log.html" ending. The name used goes into
// LogFile.name; null, with errno set, when no file could be created.
FILE *CreateLogFile(const char *baseName) {
  static const char Ending[] = "_log.html";
  const size_t length = strlen(baseName), ending = sizeof Ending - 1;
  const bool hasEnding = length >= ending && strcmp(baseName + length - ending, Ending) == 0;
  const int stem = static_cast<int>(hasEnding ? length - ending : length);
  char *name = LogFile.name;
  for (unsigned n = 0; n < 10000; n++) {
    if (n == 0) {
      snprintf(name, sizeof LogFile.name, "%s", baseName);
    } else {
      snprintf(name, sizeof LogFile.name, "%.*s_%u%s", stem, baseName, n, hasEnding ? Ending : "");
    }
    const int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      FILE *log = fdopen(fd, "w");
      if (!log) close(fd);
      return log;
    }
    if (errno != EEXIST) return nullptr;
  }
  return nullptr;
}

// Writes a log copy with one call under LogLock, so that log lines from
// Print and LogPrint never interleave; a failed write stops the logging and
// is reported once on standard output.
void WriteLog(const std::string &html) {
  {
    std::lock_guard<std::recursive_mutex> guard(LogLock);
    FILE *log = LogFile.stream.load();
    if (log && !LogFile.failed.load()) {
      WriteWhole(log, html);
      CheckLogWrite(log);
    }
  }
  ReportLogFailure();
}

// Appends the HTML form of format and its arguments (see WriteHtml).
void AppendHtml(std::string &stream, int level, const char *format, va_list args) {
  va_list ap;
  va_copy(ap, args);
  if (level >= 1 && level <= 3) stream += LevelTag[level];
  const char *p = format;
  while (*p) {
    if (*p != '%') {
      if (*p == '\n') {
        stream += "<br>";
      } else if (*p == ' ') {
        stream += "&nbsp;";
      } else {
        stream += *p;
      }
      p++;
      continue;
    }
    // One conversion: %[flags][width][.precision][length]conversion. It is
    // formatted on its own so that its text can be escaped.
    const char *start = p++;
    if (*p == '%') {
      stream += '%';
      p++;
      continue;
    }
    while (*p && strchr("-+ #0'", *p)) p++;
    bool starWidth = false, starPrecision = false;
    int width = 0, precision = 0;
    if (*p == '*') {
      starWidth = true;
      width = va_arg(ap, int);
      p++;
    } else {
      while (*p >= '0' && *p <= '9') p++;
    }
    if (*p == '.') {
      p++;
      if (*p == '*') {
        starPrecision = true;
        precision = va_arg(ap, int);
        p++;
      } else {
        while (*p >= '0' && *p <= '9') p++;
      }
    }
    // Length modifier: 0 none, 'H' hh, 'h', 'l', 'L' for ll/q, 'D' long double,
    // 'j', 'z', 't'.
    char lengthKind = 0;
    if (p[0] == 'h' && p[1] == 'h') {
      lengthKind = 'H';
      p += 2;
    } else if (p[0] == 'l' && p[1] == 'l') {
      lengthKind = 'L';
      p += 2;
    } else if (*p == 'h' || *p == 'l' || *p == 'j' || *p == 'z' || *p == 't') {
      lengthKind = *p++;
    } else if (*p == 'q') {
      lengthKind = 'L';
      p++;
    } else if (*p == 'L') {
      lengthKind = 'D';
      p++;
    }
    char conversion = *p;
    if (!conversion) break;  // a lone '%' at the end of the format
    p++;
    std::string directive(start, static_cast<size_t>(p - start));
    const char *s = directive.c_str();
    switch (conversion) {
      case 'd':
      case 'i':
        if (lengthKind == 'l') {
          WriteConversion(stream, s, starWidth, width, starPrecision, precision, va_arg(ap, long));
        } else if (lengthKind == 'L') {
          WriteConversion(stream, s, starWidth, width, starPrecision, precision,
                          va_arg(ap, long long));
        } else if (lengthKind == 'j') {
          WriteConversion(stream, s, starWidth, width, starPrecision, precision,
                          va_arg(ap, intmax_t));
        } else if (lengthKind == 'z' || lengthKind == 't') {
          WriteConversion(stream, s, starWidth, width, starPrecision, precision,
                          va_arg(ap, ptrdiff_t));
        } else {
          WriteConversion(stream, s, starWidth, width, starPrecision, precision, va_arg(ap, int));
        }
        break;
      case 'u':
      case 'o':
      case 'x':
      case 'X':
        if (lengthKind == 'l') {
          WriteConversion(stream, s, starWidth, width, starPrecision, precision,
                          va_arg(ap, unsigned long));
        } else if (lengthKind == 'L') {
          WriteConversion(stream, s, starWidth, width, starPrecision, precision,
                          va_arg(ap, unsigned long long));
        } else if (lengthKind == 'j') {
          WriteConversion(stream, s, starWidth, width, starPrecision, precision,
                          va_arg(ap, uintmax_t));
        } else if (lengthKind == 'z' || lengthKind == 't') {
          WriteConversion(stream, s, starWidth, width, starPrecision, precision,
                          va_arg(ap, size_t));
        } else {
          WriteConversion(stream, s, starWidth, width, starPrecision, precision,
                          va_arg(ap, unsigned int));
        }
        break;
      case 'f':
      case 'F':
      case 'e':
      case 'E':
      case 'g':
      case 'G':
      case 'a':
      case 'A':
        if (lengthKind == 'D') {
          WriteConversion(stream, s, starWidth, width, starPrecision, precision,
                          va_arg(ap, long double));
        } else {
          WriteConversion(stream, s, starWidth, width, starPrecision, precision,
                          va_arg(ap, double));
        }
        break;
      case 'c':
        if (lengthKind == 'l') {
          WriteConversion(stream, s, starWidth, width, starPrecision, precision,
                          static_cast<wint_t>(va_arg(ap, wint_t)));
        } else {
          WriteConversion(stream, s, starWidth, width, starPrecision, precision, va_arg(ap, int));
        }
        break;
      case 's':
        if (lengthKind == 'l') {
          WriteConversion(stream, s, starWidth, width, starPrecision, precision,
                          va_arg(ap, const wchar_t *));
        } else {
          const char *text = va_arg(ap, const char *);
          WriteConversion(stream, s, starWidth, width, starPrecision, precision,
                          text ? text : "(null)");
        }
        break;
      case 'p':
        WriteConversion(stream, s, starWidth, width, starPrecision, precision, va_arg(ap, void *));
        break;
      case 'n':
        // Never store through a pointer on behalf of the log copy.
        (void)va_arg(ap, void *);
        break;
      default:
        // Not a conversion printf knows: write the text as it stands.
        stream.append(start, static_cast<size_t>(p - start));
        break;
    }
  }
  if (level >= 1 && level <= 3) stream += "</font>";
  va_end(ap);
}

}  // namespace

void AppendHtmlEscaped(std::string &out, const char *text, size_t length) {
  for (size_t i = 0; i < length; i++) {
    switch (text[i]) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += text[i];
    }
  }
}

bool StdinIsTerminal() { return isatty(STDIN_FILENO) == 1; }

void WriteHtml(FILE *stream, int level, const char *format, va_list args) {
  std::string html;
  AppendHtml(html, level, format, args);
  WriteWhole(stream, html);
}

void PrintV(const char *format, va_list args) {
  // Without a log, a line that fits on the stack is written from there (no
  // allocation; a detached thread such as perft's may still be printing when
  // the program ends).
  if (!LogFile.stream.load()) {
    char small[1024];
    va_list copy;
    va_copy(copy, args);
    const int length = vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (length >= 0 && static_cast<size_t>(length) < sizeof small) {
      std::lock_guard<std::recursive_mutex> guard(PrintLock);
      fwrite(small, 1, static_cast<size_t>(length), stdout);
      return;
    }
  }
  OutputLine line;
  LineAppendV(line, format, args);
  PrintLine(line);
}

void Print(const char *format, ...) {
  va_list args;
  va_start(args, format);
  PrintV(format, args);
  va_end(args);
}

void LogPrintV(int level, const char *format, va_list args) {
  if (!LogFile.stream.load()) return;
  std::string html;
  AppendHtml(html, level, format, args);
  WriteLog(html);
}

void LogPrint(int level, const char *format, ...) {
  va_list args;
  va_start(args, format);
  LogPrintV(level, format, args);
  va_end(args);
}

void PlainPrint(const char *format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = Formatted(format, args);
  va_end(args);
  std::lock_guard<std::recursive_mutex> guard(PrintLock);
  WriteWhole(stdout, text);
}

void LineAppendV(OutputLine &line, const char *format, va_list args) {
  line.text += Formatted(format, args);
  if (LogFile.stream.load()) AppendHtml(line.html, 0, format, args);
}

void LineAppend(OutputLine &line, const char *format, ...) {
  va_list args;
  va_start(args, format);
  LineAppendV(line, format, args);
  va_end(args);
}

void LineColour(OutputLine &line, Colour colour) {
  if (!StdinIsTerminal()) return;
  if (colour < Red || colour > BoldBlue) return;
  line.text += ResetSequence;
  line.text += ColourSequence[colour];
}

void LineResetColour(OutputLine &line) {
  if (!StdinIsTerminal()) return;
  line.text += ResetSequence;
}

void PrintLine(const OutputLine &line) {
  std::lock_guard<std::recursive_mutex> guard(PrintLock);
  WriteWhole(stdout, line.text);
  if (!line.html.empty()) WriteLog(line.html);
}

void SetColour(Colour colour) {
  OutputLine line;
  LineColour(line, colour);
  std::lock_guard<std::recursive_mutex> guard(PrintLock);
  WriteWhole(stdout, line.text);
}

void ResetColour() {
  OutputLine line;
  LineResetColour(line);
  std::lock_guard<std::recursive_mutex> guard(PrintLock);
  WriteWhole(stdout, line.text);
}

void ReportError(const char *message, const char *detail) {
  OutputLine line;
  LineColour(line, Red);
  LineAppend(line, "Error (%s): %s\n", message, detail);
  LineResetColour(line);
  PrintLine(line);
}

void ReportIllegalPosition(const char *reason) {
  Print("tellusererror Illegal position: %s\n", reason);
}

void PrintNumber(uint64_t n) { Print("%llu", static_cast<unsigned long long>(n)); }

void LogFileName(const struct tm &local, char name[32]) {
  snprintf(name, 32, "%02d%02d%02d_%02d%02d%02d_log.html", local.tm_mday % 100,
           (local.tm_mon + 1) % 100, local.tm_year % 100, local.tm_hour % 100, local.tm_min % 100,
           local.tm_sec % 100);
}

void OpenLog() {
  // Both locks: no Print or LogPrint is between reading the stream and
  // writing to it while the log is switched.
  std::lock_guard<std::recursive_mutex> printGuard(PrintLock);
  std::lock_guard<std::recursive_mutex> logGuard(LogLock);
  FILE *log = LogFile.stream.load();
  if (!log) {
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    char name[32];
    LogFileName(local, name);
    log = CreateLogFile(name);
    if (!log) {
      // Straight to standard output: there is no log to mirror it into.
      fprintf(stdout, "Error (cannot open log): %s: %s\n", LogFile.name, strerror(errno));
      return;
    }
    setvbuf(log, nullptr, _IONBF, 0);
    LogFile.failed.store(false);
    LogFile.unreported.store(false);
    LogFile.stream.store(log);
  }
  if (LogFile.failed.load()) return;
  fprintf(log,
          "<html><head><meta HTTP-EQUIV=\"content-type\" CONTENT=\"text/html; "
          "charset=UTF-8\"><title>%s Logfile</title></head><body><font face=\"courier\">",
          VersionText);
  CheckLogWrite(log);
  ReportLogFailure();
}

void CloseLog() {
  std::lock_guard<std::recursive_mutex> printGuard(PrintLock);
  std::lock_guard<std::recursive_mutex> logGuard(LogLock);
  FILE *log = LogFile.stream.load();
  if (!log) return;
  if (!LogFile.failed.load()) {
    fputs("</body>\n</html>\n", log);
    CheckLogWrite(log);
  }
  LogFile.stream.store(nullptr);
  fclose(log);
  ReportLogFailure();
  LogFile.failed.store(false);
}
