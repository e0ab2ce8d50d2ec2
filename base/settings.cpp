/*
 * Holds the engine-wide settings and looks up profile names.
 */
#include "base/settings.h"

const char VersionText[] = "Kelvo VQ " __DATE__;

SettingsRecord Settings;

const char *const ProfileNames[ProfileCount] = {"classic", "modern"};

int32_t ProfileFromName(const char *text) {
  for (int32_t p = 0; p < ProfileCount; p++) {
    // Only text is folded, so ProfileNames must stay lower case.
    const char *a = text, *b = ProfileNames[p];
    while (*a && *b && (*a | 0x20) == *b) a++, b++;
    if (*a == '\0' && *b == '\0') return p;
  }
  return -1;
}
