// Drawing the screen model onto a terminal: what each operation sends, in ANSI and plain mode, and
// that no byte of the door's text ever reaches the terminal as a control.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/console_io.h"
#include "platform/crt.h"
#include "platform/terminal.h"
#include "platform/testing.h"
#include "platform/vectors.h"

namespace {

using platform::Charset;

struct DrawCase {
  const char* what;
  std::function<void()> operations;
  std::string ansi;
  std::string plain;
};

void WriteAt(int x, int y, const char* text) {
  platform::GotoXY(x, y);
  platform::Write(text);
}

std::string Draw(bool ansi, Charset charset, const std::function<void()>& operations) {
  platform::ResetConsoleForTest();
  platform::SetLocalTerminalForTest(ansi, charset);
  operations();
  return platform::TakeTerminalOutput();
}

TEST(TerminalDrawingTest, EachOperationSendsWhatChangedAndNothingElse) {
  const DrawCase cases[] = {
      {"text", [] { platform::Write("ab"); }, "ab", "ab"},
      {"colours", [] { platform::TextColor(15); platform::TextBackground(1); platform::Write("x"); },
       "\x1b[0;1;37;44mx", "x"},
      {"dark colour", [] { platform::TextColor(4); platform::Write("r"); }, "\x1b[0;31;40mr", "r"},
      {"blink", [] { platform::TextColor(16 + 2); platform::Write("g"); }, "\x1b[0;5;32;40mg", "g"},
      {"any value above 15 blinks", [] { platform::TextColor(32 + 2); platform::Write("g"); },
       "\x1b[0;5;32;40mg", "g"},
      {"position", [] { WriteAt(10, 5, "y"); }, "\x1b[5;10Hy", "y"},
      {"unchanged cell", [] { platform::Write("a"); WriteAt(1, 1, "a"); }, "a", "a\ra"},
      {"blank on blank", [] { platform::Write(" "); }, "\x1b[1;2H", " "},
      {"short gap bridged", [] { platform::Write("a  b"); }, "a  b", "a  b"},
      {"long gap jumped", [] { platform::Write("a       b"); }, "a\x1b[1;9Hb", "a       b"},
      {"each write leaves the cursor placed",
       [] { platform::Write("a "); platform::TextColor(15); platform::Write("b"); },
       "a\x1b[1;3H\x1b[0;1;37;40mb", "a b"},
      {"backspace", [] { platform::Write("ab\b"); }, "ab\x1b[1;2H", "ab\b"},
      {"bell", [] { platform::Write("\x07"); }, "\x07", "\x07"},
      {"line end", [] { platform::Write("a\r\nb"); }, "a\x1b[2;1Hb", "a\r\nb"},
      {"long clear to end of line",
       [] { platform::Write("abcdefgh"); platform::GotoXY(3, 1); platform::ClrEol(); },
       "abcdefgh\x1b[1;3H\x1b[K", "abcdefgh\b\b\b\b\b\b"},
      {"short clear to end of line",
       [] { platform::Write("abc"); platform::GotoXY(2, 1); platform::ClrEol(); },
       "abc\x1b[1;2H  \x1b[1;2H", "abc\b\b"},
      {"clear screen", [] { platform::TextBackground(1); platform::ClrScr(); }, "\x1b[0;37;44m\x1b[2J", ""},
      {"clear window",
       [] { platform::Write("abcdef"); platform::Window(1, 1, 80, 24); platform::ClrScr(); },
       "abcdef\x1b[1;1H\x1b[K", "abcdef\r"},
      {"scroll the window",
       [] { platform::Window(1, 1, 80, 24); WriteAt(1, 24, "z\r\n"); },
       "\x1b[24;1Hz\x1b[1;24r\x1b[24;1H\n\x1b[K", "z\r\n"},
      {"wrap at the right edge", [] { WriteAt(80, 1, "ab"); }, "\x1b[1;80Ha\x1b[2;1Hb", "a\n\rb"},
      {"jumps to other rows", [] { WriteAt(5, 3, "a"); WriteAt(1, 1, "b"); WriteAt(3, 3, "c"); },
       "\x1b[3;5Ha\x1b[1;1Hb\x1b[3;3Hc", "abc"},
      {"glyph bytes in cp437 stay", [] { platform::Write("\xB0\xDB"); }, "\xB0\xDB", "\xB0\xDB"},
  };
  for (const DrawCase& c : cases) {
    EXPECT_EQ(Draw(true, Charset::kCp437, c.operations), c.ansi) << c.what;
    EXPECT_EQ(Draw(false, Charset::kCp437, c.operations), c.plain) << c.what;
  }
}

TEST(TerminalDrawingTest, RowsScrolledInAreDrawnInTheirColour) {
  const std::string out = Draw(true, Charset::kCp437, [] {
    platform::TextBackground(1);
    platform::ClrScr();
    platform::GotoXY(1, 25);
    platform::Write("\n");
  });
  // The terminal cannot be trusted to fill the new row in blue: it is cleared in blue.
  EXPECT_EQ(out, "\x1b[0;37;44m\x1b[2J\x1b[25;1H\n\x1b[K");
}

// After another program has written to the terminal nothing on it is known: cells are sent even
// where the model did not change, and the next clear of the window clears the whole terminal and
// draws again what the model holds outside the window (row 25 here).
TEST(TerminalDrawingTest, AfterAnotherProgramTheNextClearIsARealOneAndEveryCellIsSent) {
  const std::string out = Draw(true, Charset::kCp437, [] {
    WriteAt(1, 25, "status");
    platform::Window(1, 1, 80, 24);
    platform::Write("abc");
    platform::TakeTerminalOutput();
    platform::TerminalForget(platform::LocalDisplay().term);
    platform::GotoXY(1, 1);
    platform::Write("abc");  // the same text where it was
    platform::ClrScr();
  });
  EXPECT_EQ(out, "\x1b[1;1H\x1b[0;37;40mabc"
                 "\x1b[0m\x1b[r\x1b[0;37;40m\x1b[2J"
                 "\x1b[25;1Hstatus\x1b[1;1H");
  // Once the clear has been sent the terminal is known again: only changes go out.
  const std::string after = Draw(true, Charset::kCp437, [] {
    platform::TerminalForget(platform::LocalDisplay().term);
    platform::ClrScr();
    platform::TakeTerminalOutput();
    platform::Write("x");
    platform::GotoXY(1, 1);
    platform::Write("x");
  });
  EXPECT_EQ(after, "x");
}

TEST(TerminalDrawingTest, GlyphsInUtf8AreTheirUnicodeCharacters) {
  struct GlyphCase {
    std::uint8_t byte;
    const char* utf8;
  };
  const GlyphCase cases[] = {{0x01, "\u263A"}, {0x1B, "\u2190"}, {0x7F, "\u2302"}, {0x80, "\u00C7"},
                             {0x9B, "\u00A2"}, {0x9D, "\u00A5"}, {0xB0, "\u2591"}, {0xE1, "\u00DF"},
                             {0xFF, "\u00A0"}, {'A', "A"}, {0x00, " "}};
  for (const GlyphCase& c : cases) {
    EXPECT_EQ(platform::GlyphBytes(c.byte, Charset::kUtf8), c.utf8) << int(c.byte);
  }
}

// Archive member names and texts can hold anything: an escape must never get through.
TEST(TerminalDrawingTest, HostileTextReachesTheTerminalAsGlyphsNeverAsAnEscape) {
  const std::string hostile = "\x1b[2J" "\x1b[31m" "\x1b]0;owned\x07" "\x9b" "6n" "\x9d" "x" "\x90" "q";
  struct Case {
    bool ansi;
    Charset charset;
    std::string expected;
  };
  const Case cases[] = {
      // A CP437 terminal shows 128..159 as the PC's letters (the cent and yen signs, E acute).
      {false, Charset::kCp437, "?[2J?[31m?]0;owned\x07\x9b" "6n\x9d" "x\x90" "q"},
      {false, Charset::kUtf8,
       "\u2190[2J\u2190[31m\u2190]0;owned\x07\u00A26n\u00A5x\u00C9q"},
      {true, Charset::kCp437, "?[2J?[31m?]0;owned\x07\x9b" "6n\x9d" "x\x90" "q"},
      {true, Charset::kUtf8,
       "\u2190[2J\u2190[31m\u2190]0;owned\x07\u00A26n\u00A5x\u00C9q"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Draw(c.ansi, c.charset, [&] { platform::Write(hostile); }), c.expected)
        << c.ansi << " " << int(c.charset);
  }
}

// Every byte written as text, other than the CRT's own controls, arrives as something a terminal
// prints: no C0 control, no DEL, in cp437 every byte from 128 up as it is, and in utf8 only
// well-formed characters that are no C1 control.
TEST(TerminalDrawingTest, NoByteOfTextBecomesATerminalControl) {
  for (Charset charset : {Charset::kCp437, Charset::kUtf8}) {
    for (int b = 0; b < 256; ++b) {
      if (b == 7 || b == 8 || b == 10 || b == 13) continue;
      const std::string out = Draw(false, charset, [&] { platform::WriteChar(static_cast<char>(b)); });
      ASSERT_FALSE(out.empty()) << b;
      if (charset == Charset::kCp437) {
        ASSERT_EQ(out.size(), 1u) << b;
        const auto c = static_cast<unsigned char>(out[0]);
        EXPECT_TRUE(c >= 0x20 && c != 0x7F) << b;
        if (b >= 0x80) {
          EXPECT_EQ(c, b) << "the PC's letters and drawing characters as they are";
        }
      } else {
        const auto lead = static_cast<unsigned char>(out[0]);
        if (out.size() == 1) {
          EXPECT_TRUE(lead >= 0x20 && lead < 0x7F) << b;
        } else {
          // Decode the one character and check it is not a C1 control.
          unsigned code = out.size() == 2 ? (lead & 0x1Fu) : (lead & 0x0Fu);
          for (std::size_t i = 1; i < out.size(); ++i) {
            const auto cont = static_cast<unsigned char>(out[i]);
            ASSERT_EQ(cont & 0xC0u, 0x80u) << b;
            code = (code << 6) | (cont & 0x3Fu);
          }
          EXPECT_TRUE(code >= 0xA0) << b;
        }
      }
    }
  }
}

TEST(TerminalDrawingTest, ControlBytesStoredAsCellsAreGlyphs) {
  // The BIOS's write-character service takes every byte as a glyph, the bell's included.
  auto put_bell_glyph = [] {
    platform::Registers regs;
    regs.ax = 0x0907;
    regs.bx = 0x07;
    regs.cx = 1;
    platform::Intr(0x10, regs);
  };
  EXPECT_EQ(Draw(true, Charset::kUtf8, put_bell_glyph), "\u2022\x1b[1;1H");
  EXPECT_EQ(Draw(true, Charset::kCp437, put_bell_glyph), "?\x1b[1;1H");
  EXPECT_EQ(Draw(false, Charset::kCp437, put_bell_glyph), "?");
}

}  // namespace
