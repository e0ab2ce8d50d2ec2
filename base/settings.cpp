/*
 * Defines the version text and the single options record the engine shares.
 */
#include "base/settings.h"

const char VersionText[] = "Kelvo VQ " __DATE__;

SettingsRecord Settings;
