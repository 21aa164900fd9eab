// The emulated video BIOS's write-string service (interrupt 10h, AH=13h): what it leaves on the
// screen and sends to a plain terminal, against the teletype writing the same bytes one by one.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/console_io.h"
#include "platform/testing.h"
#include "platform/vectors.h"

namespace {

using platform::Cell;
using platform::FarPtr;
using platform::Registers;

void SetCursor(int x, int y) {
  Registers regs;
  regs.ax = 0x0200;
  regs.dx = static_cast<std::uint16_t>((y << 8) | x);
  platform::Intr(platform::kVideoVector, regs);
}

// The string (bytes, or pairs of byte and attribute) in the program's buffer, written at (x, y).
void WriteString(std::uint8_t mode, const std::string& bytes, int characters, int x, int y,
                 std::uint8_t attr = 0x07) {
  const FarPtr buffer = platform::ProgramBuffer();
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    platform::WriteFarByte(buffer, static_cast<std::uint16_t>(i), static_cast<std::uint8_t>(bytes[i]));
  }
  Registers regs;
  regs.ax = static_cast<std::uint16_t>(0x1300 | mode);
  regs.bx = attr;
  regs.cx = static_cast<std::uint16_t>(characters);
  regs.dx = static_cast<std::uint16_t>((y << 8) | x);
  regs.es = buffer.segment;
  regs.bp = buffer.offset;
  platform::Intr(platform::kVideoVector, regs);
}

struct Shown {
  std::string rows;  // every row's glyphs
  int x = 0, y = 0;
  std::string plain;  // what the plain terminal got
};

Shown Look() {
  Shown shown;
  for (int y = 1; y <= 25; ++y) shown.rows += platform::ScreenRow(y) + "\n";
  shown.x = platform::CursorX();
  shown.y = platform::CursorY();
  shown.plain = platform::TakeTerminalOutput();
  return shown;
}

Shown Start(int x, int y) {
  platform::ResetConsoleForTest();
  platform::SetLocalTerminalForTest(false, platform::Charset::kCp437);
  SetCursor(0, 0);
  platform::TakeTerminalOutput();
  SetCursor(x, y);
  return Look();
}

TEST(WriteStringTest, WritesAsTheTeletypeWouldByteByByte) {
  struct Case {
    const char* what;
    int x, y;  // 0-based
    std::string text;
  };
  const Case cases[] = {
      {"text on a row", 3, 2, "hello world"},
      {"controls act", 5, 0, "ab\bc\r\nd\x07" "e\n"},
      {"backspace stops at column 0", 0, 4, "\b\bx"},
      {"wraps at the row's end", 76, 1, "abcdefgh"},
      {"scrolls at the screen's bottom", 77, 24, "abcdef\r\ng"},
      {"every other byte is a glyph", 0, 0, std::string("\x01\t\x1b\xDB\0z", 6)},
  };
  for (const Case& c : cases) {
    Start(c.x, c.y);
    for (char byte : c.text) {
      Registers regs;
      regs.ax = static_cast<std::uint16_t>(0x0E00 | static_cast<std::uint8_t>(byte));
      platform::Intr(platform::kVideoVector, regs);
    }
    const Shown teletype = Look();

    Start(c.x, c.y);
    WriteString(0x01, c.text, static_cast<int>(c.text.size()), c.x, c.y);
    const Shown string = Look();
    EXPECT_EQ(string.rows, teletype.rows) << c.what;
    EXPECT_EQ(string.x, teletype.x) << c.what;
    EXPECT_EQ(string.y, teletype.y) << c.what;
    EXPECT_EQ(string.plain, teletype.plain) << c.what;
  }
}

TEST(WriteStringTest, ModesChooseTheCursorAndTheAttributes) {
  Start(10, 10);
  WriteString(0x00, "abc", 3, 2, 3, 0x1E);  // the cursor goes back where it was
  EXPECT_EQ(platform::ScreenRow(4).substr(2, 3), "abc");
  EXPECT_EQ(platform::ScreenCell(3, 4), (Cell{'a', 0x1E}));
  EXPECT_EQ(platform::CursorX(), 11);
  EXPECT_EQ(platform::CursorY(), 11);

  WriteString(0x03, std::string("x\x4Fy\x20", 4), 2, 0, 0);  // pairs; the cursor left after them
  EXPECT_EQ(platform::ScreenCell(1, 1), (Cell{'x', 0x4F}));
  EXPECT_EQ(platform::ScreenCell(2, 1), (Cell{'y', 0x20}));
  EXPECT_EQ(platform::CursorX(), 3);
  EXPECT_EQ(platform::CursorY(), 1);

  WriteString(0x01, "", 0, 40, 5);  // nothing written; the cursor moved there
  EXPECT_EQ(platform::CursorX(), 41);
  EXPECT_EQ(platform::CursorY(), 6);
}

}  // namespace
