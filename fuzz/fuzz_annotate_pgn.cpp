// libFuzzer program for annotate_pgn; the check itself is in targets.cpp.
#include "fuzz/fuzz_main.h"

KELVO_FUZZ_TARGET(CheckAnnotatorPgn)
