// Colour changes and screen clears meant for the caller: made only when the caller's terminal takes
// colours (UsesColour of the caller's block); otherwise the text goes out with no change.
#pragma once

#include <cstdint>

bool CallerUsesColour();
void CallerForeground(std::uint8_t colour);
void CallerBackground(std::uint8_t colour);
void CallerClearScreen();
