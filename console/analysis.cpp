// Console command "annotate": the words of the line handed to the annotator
// (annotate/), which reports on the console and puts the game back.
#include <string>
#include <vector>

#include "annotate/annotate.h"
#include "base/output.h"
#include "base/text.h"
#include "console/console.h"

void CmdAnnotate(const CommandLine &command) {
  // The words after "annotate"; double quotes keep blanks in a file name.
  std::vector<std::string> words;
  const char *p = command.rest;
  for (;;) {
    p = SkipBlanks(p);
    if (!*p) break;
    std::string word;
    if (*p == '"') {
      p++;
      while (*p && *p != '"' && *p != '\n') word += *p++;
      if (*p == '"') p++;
    } else {
      while (*p && !IsBlank(*p)) word += *p++;
    }
    words.push_back(word);
  }
  AnnotateOptions options;
  std::string error;
  if (!ParseAnnotateOptions(words, options, error)) {
    ReportError("annotate", error.c_str());
    return;
  }
  if (options.help) {
    Print("%s", AnnotateUsage);
    return;
  }
  RunAnnotate(options, true);
}
