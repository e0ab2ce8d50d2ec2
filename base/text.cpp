/*
 * Trims, lower-cases and compares text by ASCII rules, and reads range-checked numbers.
 */
#include "base/text.h"

#include <cerrno>
#include <cstdlib>

std::string TrimBlanks(const std::string &text) {
  size_t first = 0, last = text.size();
  while (first < last && IsBlank(text[first])) first++;
  while (last > first && IsBlank(text[last - 1])) last--;
  return text.substr(first, last - first);
}

std::string LowerCase(const std::string &text) {
  std::string lower = text;
  for (char &c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return lower;
}

bool SameIgnoringCase(const std::string &a, const std::string &b) {
  return LowerCase(a) == LowerCase(b);
}

NumberRead ReadWholeNumber(const char *text, int64_t first, int64_t last, int64_t *value) {
  const char *p = SkipBlanks(text);
  if (*p == '\0') return NumberMissing;
  const char *digits = p;
  if (*digits == '+' || *digits == '-') digits++;
  // strtoll would also skip a vertical tab or form feed, which IsBlank does not count; this
  // refuses them.
  if (*digits < '0' || *digits > '9') return NumberNotANumber;
  // An overflow shows only in errno, which strtoll never clears itself.
  errno = 0;
  char *end = nullptr;
  const long long n = strtoll(p, &end, 10);
  const bool overflow = errno == ERANGE;
  // Tested before the range, so 99999999999999999999x is not a number rather than out of range.
  if (*SkipBlanks(end) != '\0') return NumberNotANumber;
  if (overflow || n < first || n > last) return NumberOutOfRange;
  *value = n;
  return NumberOk;
}
