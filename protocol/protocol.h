// What every protocol shares: the book probe with the settings' book file,
// and the start of a session, where the interface's first line tells which
// protocol it speaks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "board/board.h"
#include "book/probe.h"

// The book move of board from the book file of the settings (ProbeBookFile),
// read under GameLock, which guards the file name.
Move ProbeBook(const Board &board, char *message, size_t messageSize = BookMessageSize);

// The book is consulted only while fewer than this many engine turns in a row
// found nothing in it.
constexpr uint32_t BookMissLimit = 5;

// The book move of an engine turn: ProbeBook while *misses is below
// BookMissLimit and the position has two legal moves or more; a book move
// sets *misses to 0, a probe that finds none adds one. 0 for no book move.
Move ProbeBookForTurn(const Board &board, uint32_t *misses, char *message = nullptr,
                      size_t messageSize = BookMessageSize);

// --- Start of a session -------------------------------------------------------
//
// Off a terminal nothing may reach standard output before the interface has
// said which protocol it speaks: a UCI interface wants "id" first. Start-up
// output is held back meanwhile and then given to the protocol.

// How long start-up output is held back for an interface that has sent
// nothing yet; after that it goes out as start-up has always printed it.
constexpr int32_t StartupHoldMs = 1000;

// From now on standard output goes to a temporary file (nothing changes when
// one cannot be made).
void HoldStartupOutput();
// Standard output back where it was; returns what was written meanwhile.
std::string ReleaseStartupOutput();

// Whether standard input has something to read (or has ended) within ms
// milliseconds. Only before anything has been read from it.
bool InputWithin(int32_t ms);

// Reads the first line that is not a bare line end, as the command loops read
// lines (whole; one longer than the input limit is dropped with a message and
// the next one read); false at the end of input.
bool ReadFirstLine(std::string &line);

// Whether line is UCI's opening command: its first word is "uci".
bool IsUciCommand(const char *line);
