// libFuzzer program for endgame table files; the check itself is in targets.cpp.
#include "fuzz/fuzz_main.h"

KELVO_FUZZ_TARGET(CheckGaviotaFileProbe)
