// The game record; its source reads positions.
#pragma once
void PlayIt();
