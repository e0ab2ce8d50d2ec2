// The command-line reader and the command-line help.
#pragma once

#include "base/settings.h"

// True for the words that ask for the command-line help when they are the
// first argument: "--h", "--help", "-h", "-help", "/h", "/help", "h", "help".
bool IsHelpWord(const char *argument);

// The command-line help, printed plainly (unlocked, not logged).
void PrintHelp();

// Reads the options argv[first] .. argv[argc - 1] into Settings, reporting
// each faulty argument with ReportError and going on ("missing argument" ends
// the reading). -log and -l open the log at once.
void ReadOptions(int argc, char **argv, int first);
