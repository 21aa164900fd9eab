#include "console/caller_colours.h"

#include "platform/crt.h"
#include "session/door.h"

bool CallerUsesColour() { return Door().config.caller.uses_colour != 0; }

void CallerForeground(std::uint8_t colour) {
  if (CallerUsesColour()) platform::TextColor(colour);
}

void CallerBackground(std::uint8_t colour) {
  if (CallerUsesColour()) platform::TextBackground(colour);
}

void CallerClearScreen() {
  if (CallerUsesColour()) platform::ClrScr();
}
