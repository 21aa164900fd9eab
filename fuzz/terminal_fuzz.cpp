// The terminal writer on arbitrary text: member names, typed members and host fields all reach the
// caller through the console's Write, and none of their bytes may act on the caller's terminal.
//
// Input: one set-up byte (bit 0: the host's resident interface installed, the caller's terminal
// then written too; bit 1: ANSI, else plain; bit 2: cp437, else utf8), then operations of the
// console (writes of any bytes, cursor moves, windows, clears, colours, BIOS output on or off),
// each an operation byte and its arguments (FuzzedDataProvider).
//
// Checked on every terminal's output, each time it is taken:
// - an ESC begins only one of the writer's own sequences (SGR colours, CUP, DECSTBM, EL, ED, RI),
//   with positions on the screen; plain mode sends no ESC at all;
// - outside those, no control byte but CR, LF, BS and BEL; in cp437 every byte from 128 up is a
//   letter or drawing character of the PC and goes out as it is; in utf8 well-formed UTF-8 with no
//   C1 or DEL code point;
// - ANSI: the screen a terminal shows after the output (emulated here, with xterm's rules) is the
//   screen the door's model holds, cell by cell, and the cursor stands where the model has it.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "platform/crt.h"
#include "platform/terminal.h"
#include "platform/testing.h"

namespace {

using platform::Charset;
using platform::kScreenColumns;
using platform::kScreenRows;

[[noreturn]] void Fail(const std::string& what, const std::string& output, std::size_t at) {
  std::fprintf(stderr, "terminal writer: %s at byte %zu of %zu\n", what.c_str(), at, output.size());
  const std::size_t from = at > 40 ? at - 40 : 0;
  std::fprintf(stderr, "around it:");
  for (std::size_t i = from; i < output.size() && i < at + 40; ++i)
    std::fprintf(stderr, " %02X", static_cast<unsigned char>(output[i]));
  std::fprintf(stderr, "\n");
  std::abort();
}

// The PC colour of an ANSI colour number (the mapping is its own inverse).
constexpr int kPcColourOfAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

struct EmulatedCell {
  std::string glyph = " ";  // the bytes of one character as the terminal received them
  std::uint8_t attr = platform::kNormalAttr;
};

// What the caller's terminal shows, from the bytes it receives: the state right after the writer's
// start (colours reset, no scroll region, screen cleared, cursor home).
struct EmulatedTerminal {
  std::array<std::array<EmulatedCell, kScreenColumns>, kScreenRows> cells;
  int x = 0, y = 0;
  bool wrap_pending = false;  // a glyph went into the last column
  std::uint8_t attr = platform::kNormalAttr;
  int top = 0, bottom = kScreenRows - 1;

  void Blank(int row) { cells[row].fill(EmulatedCell{" ", attr}); }
  void ScrollUp() {
    for (int r = top; r < bottom; ++r) cells[r] = cells[r + 1];
    Blank(bottom);
  }
  void ScrollDown() {
    for (int r = bottom; r > top; --r) cells[r] = cells[r - 1];
    Blank(top);
  }
  void LineFeed() {
    wrap_pending = false;
    if (y == bottom) {
      ScrollUp();
    } else if (y < kScreenRows - 1) {
      ++y;
    }
  }
  void Glyph(const std::string& bytes) {
    if (wrap_pending) {
      x = 0;
      LineFeed();
    }
    cells[y][x] = EmulatedCell{bytes, attr};
    if (x == kScreenColumns - 1) {
      wrap_pending = true;
    } else {
      ++x;
    }
  }
};

// Parses "n;n;..." (empty fields as -1); false when anything else is there.
bool Parameters(const std::string& text, std::vector<int>& values) {
  values.clear();
  if (text.empty()) return true;
  int value = -1;
  for (char c : text) {
    if (c == ';') {
      values.push_back(value);
      value = -1;
    } else if (c >= '0' && c <= '9') {
      value = (value < 0 ? 0 : value) * 10 + (c - '0');
      if (value > 100000) return false;
    } else {
      return false;
    }
  }
  values.push_back(value);
  return true;
}

int Or(const std::vector<int>& values, std::size_t i, int fallback) {
  return i < values.size() && values[i] >= 0 ? values[i] : fallback;
}

// Runs one escape sequence starting at output[at] (the ESC) through the emulator; returns the index
// after it.
std::size_t Sequence(EmulatedTerminal& t, const std::string& output, std::size_t at, bool ansi) {
  if (!ansi) Fail("ESC in plain mode", output, at);
  if (at + 1 >= output.size()) Fail("ESC at the end of the output", output, at);
  if (output[at + 1] == 'M') {  // RI
    t.wrap_pending = false;
    if (t.y == t.top) {
      t.ScrollDown();
    } else if (t.y > 0) {
      --t.y;
    }
    return at + 2;
  }
  if (output[at + 1] != '[') Fail("ESC not followed by [ or M", output, at);
  std::size_t end = at + 2;
  while (end < output.size() && ((output[end] >= '0' && output[end] <= '9') || output[end] == ';')) ++end;
  if (end >= output.size()) Fail("an unfinished sequence", output, at);
  std::vector<int> p;
  if (!Parameters(output.substr(at + 2, end - at - 2), p)) Fail("bad parameters", output, at);
  switch (output[end]) {
    case 'm':
      for (int v : p.empty() ? std::vector<int>{0} : p) {
        if (v <= 0) {
          t.attr = platform::kNormalAttr;
        } else if (v == 1) {
          t.attr |= 0x08;
        } else if (v == 5) {
          t.attr |= 0x80;
        } else if (v >= 30 && v <= 37) {
          t.attr = static_cast<std::uint8_t>((t.attr & ~0x07) | kPcColourOfAnsi[v - 30]);
        } else if (v >= 40 && v <= 47) {
          t.attr = static_cast<std::uint8_t>((t.attr & ~0x70) | (kPcColourOfAnsi[v - 40] << 4));
        } else {
          Fail("an SGR the writer does not send", output, at);
        }
      }
      break;
    case 'H': {
      const int row = Or(p, 0, 1), column = Or(p, 1, 1);
      if (p.size() > 2 || row < 1 || row > kScreenRows || column < 1 || column > kScreenColumns)
        Fail("a cursor position off the screen", output, at);
      t.y = row - 1;
      t.x = column - 1;
      t.wrap_pending = false;
      break;
    }
    case 'r': {
      const int top = Or(p, 0, 1), bottom = Or(p, 1, kScreenRows);
      if (p.size() > 2 || top < 1 || bottom > kScreenRows || top >= bottom)
        Fail("a scroll region off the screen", output, at);
      t.top = top - 1;
      t.bottom = bottom - 1;
      t.x = t.y = 0;
      t.wrap_pending = false;
      break;
    }
    case 'K':
      if (!p.empty()) Fail("an EL the writer does not send", output, at);
      for (int c = t.x; c < kScreenColumns; ++c) t.cells[t.y][c] = EmulatedCell{" ", t.attr};
      t.wrap_pending = false;
      break;
    case 'J':
      if (p.size() != 1 || p[0] != 2) Fail("an ED the writer does not send", output, at);
      for (int r = 0; r < kScreenRows; ++r) t.cells[r].fill(EmulatedCell{" ", t.attr});
      break;
    default:
      Fail("a sequence the writer does not send", output, at);
  }
  return end + 1;
}

// The length of the UTF-8 character at output[at], or 0 when it is malformed.
std::size_t Utf8Length(const std::string& output, std::size_t at, std::uint32_t& code) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(output[i]); };
  const unsigned char lead = byte(at);
  std::size_t length = 0;
  if (lead < 0x80) {
    code = lead;
    return 1;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2;
    code = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    code = lead & 0x0F;
  } else {
    return 0;
  }
  if (at + length > output.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(at + i) & 0x3F);
  }
  if ((length == 2 && code < 0x80) || (length == 3 && code < 0x800)) return 0;  // over-long
  return length;
}

void Check(EmulatedTerminal& t, const std::string& output, bool ansi, Charset charset) {
  std::size_t i = 0;
  while (i < output.size()) {
    const auto byte = static_cast<unsigned char>(output[i]);
    if (byte == 0x1B) {
      i = Sequence(t, output, i, ansi);
      continue;
    }
    if (byte == '\r') {
      t.x = 0;
      t.wrap_pending = false;
    } else if (byte == '\n') {
      t.LineFeed();
    } else if (byte == '\b') {
      if (t.x > 0) --t.x;
      t.wrap_pending = false;
    } else if (byte == '\a') {
      // the bell moves nothing
    } else if (byte < 0x20 || byte == 0x7F) {
      Fail("a control byte", output, i);
    } else if (charset == Charset::kCp437) {
      t.Glyph(output.substr(i, 1));
    } else {
      std::uint32_t code = 0;
      const std::size_t length = Utf8Length(output, i, code);
      if (length == 0) Fail("malformed UTF-8", output, i);
      if (code >= 0x80 && code < 0xA0) Fail("a C1 control character", output, i);
      t.Glyph(output.substr(i, length));
      i += length;
      continue;
    }
    ++i;
  }
}

using CellOf = platform::Cell (*)(int x, int y);

// ANSI: the emulated screen is the model's.
void Compare(const EmulatedTerminal& t, CellOf model, Charset charset, const std::string& output) {
  static const auto glyphs = [] {
    std::array<std::array<std::string, 256>, 2> made;
    for (int g = 0; g < 256; ++g) {
      made[0][g] = platform::GlyphBytes(static_cast<std::uint8_t>(g), Charset::kCp437);
      made[1][g] = platform::GlyphBytes(static_cast<std::uint8_t>(g), Charset::kUtf8);
    }
    return made;
  }();
  for (int y = 0; y < kScreenRows; ++y) {
    for (int x = 0; x < kScreenColumns; ++x) {
      const platform::Cell want = model(x + 1, y + 1);
      const std::string& glyph = glyphs[charset == Charset::kUtf8 ? 1 : 0][want.glyph];
      const EmulatedCell& got = t.cells[y][x];
      // A blank shows only its background.
      const bool same = glyph == " " ? got.glyph == " " && (got.attr & 0x70) == (want.attr & 0x70)
                                     : got.glyph == glyph && got.attr == want.attr;
      if (!same) {
        std::fprintf(stderr, "cell %d,%d: the model has %02X/%02X, the terminal shows '%s'/%02X\n",
                     x + 1, y + 1, want.glyph, want.attr, got.glyph.c_str(), got.attr);
        Fail("the terminal does not show the model", output, output.size());
      }
    }
  }
}

struct Watched {
  bool ansi = true;
  Charset charset = Charset::kUtf8;
  EmulatedTerminal emulated;
};

// Every take checks the bytes; the last one compares the screens too (comparing after every take
// would cost most of the run).
void TakeAndCheck(Watched& local, Watched* caller, bool compare) {
  const std::string out = platform::TakeTerminalOutput();
  Check(local.emulated, out, local.ansi, local.charset);
  if (local.ansi && compare) {
    Compare(local.emulated, platform::ScreenCell, local.charset, out);
    if (local.emulated.x != platform::CursorX() - 1 || local.emulated.y != platform::CursorY() - 1)
      Fail("the cursor is not where the model has it", out, out.size());
  }
  if (caller != nullptr) {
    const std::string sent = platform::TakeCallerOutput();
    Check(caller->emulated, sent, caller->ansi, caller->charset);
    if (caller->ansi && compare) Compare(caller->emulated, platform::CallerScreenCell, caller->charset, sent);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const std::uint8_t setup = in.ConsumeIntegral<std::uint8_t>();
  const bool host = (setup & 1) != 0;
  Watched local;
  local.ansi = (setup & 2) != 0;
  local.charset = (setup & 4) != 0 ? Charset::kCp437 : Charset::kUtf8;
  Watched caller;
  caller.ansi = local.ansi;  // the caller's terminal: same mode, utf8
  if (host) {
    platform::InstallHostForTest(caller.ansi);
  } else {
    platform::ResetConsoleForTest();
  }
  platform::SetLocalTerminalForTest(local.ansi, local.charset);

  while (in.remaining_bytes() > 0) {
    switch (in.ConsumeIntegralInRange(0, 10)) {
      case 0:
      case 1:
      case 2:
        platform::Write(in.ConsumeRandomLengthString(300));
        break;
      case 3:
        platform::WriteLn(in.ConsumeRandomLengthString(100));
        break;
      case 4: {
        const int x = in.ConsumeIntegralInRange(-1, 82);
        platform::GotoXY(x, in.ConsumeIntegralInRange(-1, 27));
        break;
      }
      case 5: {
        const int x1 = in.ConsumeIntegralInRange(0, 82), y1 = in.ConsumeIntegralInRange(0, 27);
        const int x2 = in.ConsumeIntegralInRange(0, 82), y2 = in.ConsumeIntegralInRange(0, 27);
        platform::Window(x1, y1, x2, y2);
        break;
      }
      case 6:
        if (in.ConsumeBool()) {
          platform::ClrScr();
        } else {
          platform::ClrEol();
        }
        break;
      case 7:
        platform::TextColor(in.ConsumeIntegralInRange(0, 31));
        platform::TextBackground(in.ConsumeIntegralInRange(0, 7));
        break;
      case 8:
        platform::UseBiosOutput(in.ConsumeBool());
        break;
      default:
        TakeAndCheck(local, host ? &caller : nullptr, false);
        break;
    }
  }
  TakeAndCheck(local, host ? &caller : nullptr, true);
  platform::UseBiosOutput(false);
  return 0;
}
