// Shared inside the platform layer: the two displays and keyboards of the console, the emulated
// BIOS services that work on them, and the state of the caller's connection.
#pragma once

#include "platform/keys.h"
#include "platform/screen.h"
#include "platform/terminal.h"
#include "platform/vectors.h"

namespace platform {

// A screen and the terminal it is drawn on; `mirror` (plain) copies it to standard error while
// the exit report is written and nobody sees the local screen.
struct Display {
  Screen screen;
  Terminal term;
  Terminal mirror;
  bool mirroring = false;
};

// The local screen: what the emulated video BIOS draws (without a host: the terminal on standard
// output). The caller's screen: what the host's video hook draws on the caller's connection.
Display& LocalDisplay();
Display& CallerDisplay();
// The local keyboard behind the emulated keyboard BIOS, and the caller's keys the host's keyboard
// hook reads.
KeySource& LocalKeyboard();
KeySource& CallerKeyboard();

// The interrupt 10h contract applied to one display (bios.cpp).
void VideoService(Display& display, Registers& regs);
// The interrupt 16h contract served from one keyboard (bios.cpp); `wait_ms` bounds how long the
// "key waiting?" service waits.
void KeyboardService(KeySource& keyboard, Registers& regs, int wait_ms);
// Registers the emulated BIOS and points the 10h and 16h vectors at it.
void InstallEmulatedBios();
FarPtr EmulatedVideoBios();
FarPtr EmulatedKeyboardBios();

inline constexpr std::uint16_t kZeroFlag = 0x0040;
inline constexpr int kKeyWaitMs = 20;

// Writes what a terminal has pending; a failure on the caller's connection means the caller is
// gone, and from then on everything for that terminal is discarded.
void WritePending(Terminal& term);
void FlushAllDisplays();

void MarkConnectionLost();
bool ConnectionLostFlag();

}  // namespace platform

namespace platform {
// Tests: the CRT unit as at program start (whole screen window, attribute 7, direct video).
void ResetCrtForTest();
}  // namespace platform
