/*
 * Passes PlayIt straight on to SetItUp, so this source needs setup.h.
 */
#include "game/record.h"
#include "game/setup.h"
void PlayIt() { SetItUp(); }
