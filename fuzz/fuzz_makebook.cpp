// libFuzzer program for makebook; the check itself is in targets.cpp.
#include "fuzz/fuzz_main.h"

KELVO_FUZZ_TARGET(CheckMakeBook)
