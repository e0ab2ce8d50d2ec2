#include "protocol/line_reader.h"

#include "base/output.h"

LineResult ReadInputLine(FILE *stream, std::string &line, size_t limit, size_t *length) {
  line.clear();
  size_t count = 0;
  bool any = false, ended = false;
  // One character at a time, so that neither a NUL byte nor a buffer boundary
  // can hide where the line ends. Command lines are short and come seldom.
  for (int c; (c = getc(stream)) != EOF;) {
    any = true;
    if (c == '\n') {
      ended = true;
      break;
    }
    if (++count <= limit) line.push_back(static_cast<char>(c));
  }
  if (length) *length = count;
  if (!any) return LineEnd;
  if (count > limit) {
    line.clear();
    return LineTooLong;
  }
  if (ended) line.push_back('\n');
  return LineRead;
}

bool NextCommandLine(FILE *stream, std::string &line, void (*tooLong)(size_t length)) {
  for (;;) {
    size_t length = 0;
    const LineResult read = ReadInputLine(stream, line, InputLineLimit, &length);
    if (read == LineRead) return true;
    if (read == LineEnd) return false;
    tooLong(length);
  }
}

void ReportLineTooLong(size_t length) {
  char detail[64];
  snprintf(detail, sizeof detail, "%zu characters", length);
  ReportError("line too long", detail);
}
