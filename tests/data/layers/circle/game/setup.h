// Position set-up; its source writes the game record.
#pragma once
void SetItUp();
