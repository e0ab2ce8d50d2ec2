// libFuzzer program for uci; the check itself is in targets.cpp.
#include "fuzz/fuzz_main.h"

KELVO_FUZZ_TARGET(CheckUciSession)
