// Temporary stand-in for the console until the screen model and the host link land: writes text
// straight to standard output and reads keys from standard input. Delete when console.cpp exists.
#include <cstdio>
#include <string>

#include "platform/crt.h"
#include "platform/host.h"
#include "platform/vectors.h"

namespace platform {
namespace {
// Shared by the calls below: the position is what GotoXY last set, as writing text does not move
// it, and attr 7 is light grey on black.
int cursor_x = 1, cursor_y = 1, attr = 7;
}
// The length is passed because a string_view need not end in NUL.
void Write(std::string_view text) { if (!text.empty()) std::fwrite(text.data(), 1, text.size(), stdout); }
void WriteLn(std::string_view text) { Write(text); Write("\r\n"); }
void WriteChar(char c) { Write(std::string_view(&c, 1)); }
void GotoXY(int x, int y) { cursor_x = x; cursor_y = y; }
int WhereX() { return cursor_x; }
int WhereY() { return cursor_y; }
void ClrScr() {}
void ClrEol() {}
// Replaces the low four bits and bit 7 (blink), keeping the background: 0x17 with colour 14 gives
// 0x1E.
void TextColor(int colour) { attr = (attr & 0x70) | (colour & 0x8F); }
// The mirror case: 0x1E with colour 4 gives 0x4E, foreground and blink kept.
void TextBackground(int colour) { attr = (attr & 0x8F) | ((colour & 7) << 4); }
int TextAttr() { return attr; }
void Window(int, int, int, int) {}
void UseBiosOutput(bool) {}
bool KeyPressed() { return false; }
// The int keeps EOF distinct from byte 0xFF. End of input answers as Enter, so a prompt waiting
// for a key still gets one.
char ReadKey() { int c = std::getchar(); return c == EOF ? '\r' : static_cast<char>(c); }
void MirrorToStandardError(bool) {}
// The newline is consumed but not returned; at end of input the result is whatever was read,
// possibly empty.
std::string ReadLine() { std::string s; int c; while ((c = std::getchar()) != EOF && c != '\n') s += static_cast<char>(c); return s; }
void StartConsole() {}
// Pushes out text still held in stdio's buffer.
void RestoreTerminal() { std::fflush(stdout); }
bool ConnectionLost() { return false; }
void SuspendRawMode() {}
void ResumeRawMode() {}
FarPtr GetIntVec(std::uint8_t) { return {}; }
void SetIntVec(std::uint8_t, FarPtr) {}
void Intr(std::uint8_t, Registers&) {}
void RegisterHandler(FarPtr, InterruptHandler) {}
void UnregisterHandler(FarPtr) {}
std::uint8_t ReadFarByte(FarPtr, std::uint16_t) { return 0; }
void WriteFarByte(FarPtr, std::uint16_t, std::uint8_t) {}
FarPtr ReadFarPointer(FarPtr, std::uint16_t) { return {}; }
void WriteFarPointer(FarPtr, std::uint16_t, FarPtr) {}
FarPtr AllocateFarBlock(std::uint16_t) { return {0x1000, 0}; }
void ResetMachineForTest() {}
}  // namespace platform
