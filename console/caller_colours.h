// The caller's colour rule: colour changes and screen clears meant for the caller are made only
// when the caller's terminal takes colours (the console's colour mode, set from UsesColour of the
// caller's block); otherwise the text goes out with no change. Colours are the palette's
// (platform/palette.h).
#pragma once

#include <cstdint>

#include "platform/palette.h"

bool CallerUsesColour();
void CallerForeground(std::uint8_t colour);
void CallerBackground(std::uint8_t colour);
void CallerClearScreen();
