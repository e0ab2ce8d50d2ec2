// The libFuzzer entry points around one check of targets.h. Standard output
// goes to /dev/null (the engine prints a great deal) and standard input is
// empty (edit mode reads it); the run happens in a scratch directory.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "fuzz/targets.h"

#define KELVO_FUZZ_TARGET(check)                                            \
  extern "C" int LLVMFuzzerInitialize(int *, char ***) {                    \
    FuzzStartUp();                                                          \
    fflush(stdout);                                                         \
    int null = open("/dev/null", O_RDWR);                                   \
    if (null >= 0) {                                                        \
      dup2(null, STDOUT_FILENO);                                            \
      dup2(null, STDIN_FILENO);                                             \
      close(null);                                                          \
    }                                                                       \
    setvbuf(stdout, nullptr, _IONBF, 0);                                    \
    char scratch[] = "/tmp/kelvo-fuzz-XXXXXX";                              \
    if (!mkdtemp(scratch) || chdir(scratch) != 0) abort();                  \
    return 0;                                                               \
  }                                                                         \
  extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) { \
    if (const char *fault = check(data, size)) {                            \
      fprintf(stderr, "fault: %s\n", fault);                                \
      abort();                                                              \
    }                                                                       \
    return 0;                                                               \
  }
