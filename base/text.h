// Small text helpers shared by every reader of commands and options: blanks,
// words, case-insensitive comparison and whole-number reading with a range.
#pragma once

#include <cstdint>
#include <string>

// A blank between words: space, tab, carriage return or line feed.
inline bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// text after its leading blanks.
inline const char *SkipBlanks(const char *text) {
  while (*text && IsBlank(*text)) text++;
  return text;
}

// text without blanks at either end.
std::string TrimBlanks(const std::string &text);

// text with A-Z turned into a-z (other bytes kept).
std::string LowerCase(const std::string &text);

// Whether a and b are equal when A-Z and a-z count as the same letter.
bool SameIgnoringCase(const std::string &a, const std::string &b);

// The result of reading a whole number.
enum NumberRead : int32_t {
  NumberOk = 0,          // a number within the range
  NumberMissing = 1,     // nothing but blanks
  NumberNotANumber = 2,  // not a decimal number (or something after it)
  NumberOutOfRange = 3,  // a number outside first .. last
};

// Reads text as one decimal whole number (an optional sign, digits, blanks
// around it allowed) within first .. last into *value. *value is changed only
// when the result is NumberOk.
NumberRead ReadWholeNumber(const char *text, int64_t first, int64_t last, int64_t *value);
