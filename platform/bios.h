// Shared inside the platform layer: the emulated BIOS, the interrupt 10h and 16h contracts served
// on one of the console's displays and keyboards.
#pragma once

#include <cstdint>

#include "platform/keys.h"
#include "platform/vectors.h"

namespace platform {

struct Display;

inline constexpr std::uint16_t kZeroFlag = 0x0040;
// The "key waiting?" services wait until a key comes or the answer of the online hook could change
// (a hang-up, the next minute of the clock), not for a fixed time.
inline constexpr int kWaitForChange = -1;

// The interrupt 10h contract applied to one display.
void VideoService(Display& display, Registers& regs);
// The interrupt 16h contract served from one keyboard; `wait_ms` bounds how long the "key
// waiting?" service waits.
void KeyboardService(KeySource& keyboard, Registers& regs, int wait_ms);
// Registers the emulated BIOS and points the 10h and 16h vectors at it.
void InstallEmulatedBios();

}  // namespace platform
