/*
 * Splits a line into copied words, while rest keeps pointing into the caller's text and so
 * preserves the blanks between later words.
 */
#include "base/command_line.h"

#include "base/text.h"

namespace {

// The word that starts at p (no blank); *end is set just past it.
std::string WordAt(const char *p, const char **end) {
  const char *start = p;
  while (*p && !IsBlank(*p)) p++;
  *end = p;
  return std::string(start, static_cast<size_t>(p - start));
}

}  // namespace

CommandLine ParseCommandLine(const char *text) {
  CommandLine line;
  line.text = text;
  const char *p = SkipBlanks(text);
  while (*p) {
    line.words.push_back(WordAt(p, &p));
    // Set once, after the first word: "go depth 5" leaves rest at "depth 5".
    if (line.words.size() == 1) line.rest = SkipBlanks(p);
    p = SkipBlanks(p);
  }
  if (line.words.empty()) {
    line.rest = p;
  } else {
    line.word = line.words[0];
  }
  return line;
}

CommandLine CommandFromWord(const CommandLine &line, size_t index) {
  CommandLine from;
  from.text = line.text;
  // The copied words carry no position in the text, so it is walked again: index 1 of "a b c" puts
  // rest at "c".
  const char *p = SkipBlanks(line.text);
  for (size_t i = 0; i < index && *p; i++) {
    WordAt(p, &p);
    p = SkipBlanks(p);
  }
  WordAt(p, &p);
  from.rest = SkipBlanks(p);
  from.words.assign(line.words.begin() + static_cast<std::ptrdiff_t>(index), line.words.end());
  from.word = from.words.empty() ? std::string() : from.words[0];
  return from;
}
