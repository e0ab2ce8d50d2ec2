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

// Writes the text that one argument brought in, with the characters that
// would open markup or an entity escaped. Blanks and line ends stay as they
// are.
void WriteEscaped(FILE *stream, const char *text, size_t length) {
  for (size_t i = 0; i < length; i++) {
    switch (text[i]) {
      case '<':
        fputs("&lt;", stream);
        break;
      case '>':
        fputs("&gt;", stream);
        break;
      case '&':
        fputs("&amp;", stream);
        break;
      case '"':
        fputs("&quot;", stream);
        break;
      default:
        fputc(text[i], stream);
    }
  }
}

// Formats one conversion with its already-fetched value and writes it escaped.
template <typename T>
void WriteConversion(FILE *stream, const char *directive, bool starWidth, int width,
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
    WriteEscaped(stream, small, static_cast<size_t>(length));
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
  WriteEscaped(stream, big.data(), static_cast<size_t>(length));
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

}  // namespace

bool StdinIsTerminal() { return isatty(STDIN_FILENO) == 1; }

void WriteHtml(FILE *stream, int level, const char *format, va_list args) {
  va_list ap;
  va_copy(ap, args);
  if (level >= 1 && level <= 3) fputs(LevelTag[level], stream);
  const char *p = format;
  while (*p) {
    if (*p != '%') {
      if (*p == '\n') {
        fputs("<br>", stream);
      } else if (*p == ' ') {
        fputs("&nbsp;", stream);
      } else {
        fputc(*p, stream);
      }
      p++;
      continue;
    }
    // One conversion: %[flags][width][.precision][length]conversion. It is
    // formatted on its own so that its text can be escaped.
    const char *start = p++;
    if (*p == '%') {
      fputc('%', stream);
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
        fwrite(start, 1, static_cast<size_t>(p - start), stream);
        break;
    }
  }
  if (level >= 1 && level <= 3) fputs("</font>", stream);
  va_end(ap);
}

void PrintV(const char *format, va_list args) {
  std::lock_guard<std::recursive_mutex> guard(PrintLock);
  va_list copy;
  va_copy(copy, args);
  vfprintf(stdout, format, copy);
  va_end(copy);
  FILE *log = LogFile.stream.load();
  if (log && !LogFile.failed.load()) {
    WriteHtml(log, 0, format, args);
    CheckLogWrite(log);
  }
  ReportLogFailure();
}

void Print(const char *format, ...) {
  va_list args;
  va_start(args, format);
  PrintV(format, args);
  va_end(args);
}

void LogPrintV(int level, const char *format, va_list args) {
  if (!LogFile.stream.load()) return;
  {
    std::lock_guard<std::recursive_mutex> guard(LogLock);
    FILE *log = LogFile.stream.load();
    if (log && !LogFile.failed.load()) {
      WriteHtml(log, level, format, args);
      CheckLogWrite(log);
    }
  }
  ReportLogFailure();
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
  vfprintf(stdout, format, args);
  va_end(args);
}

void SetColour(Colour colour) {
  if (!StdinIsTerminal()) return;
  if (colour < Red || colour > BoldBlue) return;
  fputs(ResetSequence, stdout);
  fputs(ColourSequence[colour], stdout);
}

void ResetColour() {
  if (!StdinIsTerminal()) return;
  fputs(ResetSequence, stdout);
}

void ReportError(const char *message, const char *detail) {
  SetColour(Red);
  Print("Error (%s): %s\n", message, detail);
  ResetColour();
}

void ReportIllegalPosition(const char *reason) {
  Print("tellusererror Illegal position: %s\n", reason);
}

void PrintNumber(uint64_t n) { Print("%llu", static_cast<unsigned long long>(n)); }

void LogFileName(const struct tm &local, char name[32]) {
  snprintf(name, 32, "%02d%02d%02d_%02d%02d%02d_log.html", local.tm_mday % 100, local.tm_mon % 100,
           local.tm_year % 100, local.tm_hour % 100, local.tm_min % 100, local.tm_sec % 100);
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
