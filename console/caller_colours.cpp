// The caller's colour rule.
#include "console/caller_colours.h"

#include "console/input.h"
#include "platform/crt.h"

// Read afresh on every call, so a change of the colour mode takes effect at the next colour change
// or clear.
bool CallerUsesColour() { return Console().colour_mode; }

void CallerForeground(std::uint8_t colour) {
  if (CallerUsesColour()) platform::TextColor(colour);
}

void CallerBackground(std::uint8_t colour) {
  if (CallerUsesColour()) platform::TextBackground(colour);
}

void CallerClearScreen() {
  if (CallerUsesColour()) platform::ClrScr();
}
