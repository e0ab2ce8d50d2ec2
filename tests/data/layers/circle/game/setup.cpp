/*
 * Passes SetItUp back to PlayIt, which closes the dependency circle between the two sources.
 */
#include "game/setup.h"
#include "game/record.h"
void SetItUp() { PlayIt(); }
