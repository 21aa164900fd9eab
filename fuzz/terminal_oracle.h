// What a terminal shows from the bytes the door's terminal writer sends, and the checks every
// target that writes to the console makes on them:
// - an ESC begins only one of the writer's own sequences (SGR colours, CUP, DECSTBM, EL, ED, RI),
//   with positions on the screen; plain mode sends no ESC at all;
// - outside those, no control byte but CR, LF, BS and BEL (in cp437 the bytes 128..159 are letters
//   a CP437 terminal shows); in utf8 well-formed UTF-8 with no C1 or DEL code point;
// - ANSI: the screen the terminal shows after the output (emulated with xterm's rules) is the
//   screen the door's model holds, cell by cell (Compare), and so is the cursor.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/screen.h"
#include "platform/settings.h"
#include "platform/terminal.h"
#include "platform/testing.h"

namespace fuzzing {

using platform::Charset;
using platform::kScreenColumns;
using platform::kScreenRows;


// The terminal being checked, for the report.
inline const char*& current_terminal() {
  static const char* name = "the terminal";
  return name;
}

[[noreturn]] inline void Fail(const std::string& what, const std::string& output, std::size_t at) {
  std::fprintf(stderr, "terminal writer, %s: %s at byte %zu of %zu\n", current_terminal(), what.c_str(), at,
               output.size());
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
inline bool Parameters(const std::string& text, std::vector<int>& values) {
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

inline int Or(const std::vector<int>& values, std::size_t i, int fallback) {
  return i < values.size() && values[i] >= 0 ? values[i] : fallback;
}

// Runs one escape sequence starting at output[at] (the ESC) through the emulator; returns the index
// after it.
inline std::size_t Sequence(EmulatedTerminal& t, const std::string& output, std::size_t at, bool ansi) {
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
inline std::size_t Utf8Length(const std::string& output, std::size_t at, std::uint32_t& code) {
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

inline void Check(EmulatedTerminal& t, const std::string& output, bool ansi, Charset charset) {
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
      // 128..159 are letters of the PC's character set, which a CP437 terminal shows as such.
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
inline void Compare(const EmulatedTerminal& t, CellOf model, Charset charset, const std::string& output) {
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

// One terminal watched through a run: its mode, its charset and what it shows so far.
struct WatchedTerminal {
  const char* name = "the terminal";  // named in a finding's report
  bool ansi = true;
  Charset charset = Charset::kUtf8;
  EmulatedTerminal emulated;
};

// Checks the bytes just taken from the terminal and, when `compare` holds, the screen they leave
// against the model (`model` gives a cell, 1-based) and the cursor (when `cursor_x` is not -1).
inline void CheckTaken(WatchedTerminal& term, const std::string& taken, bool compare, CellOf model,
                       int cursor_x = -1, int cursor_y = -1) {
  current_terminal() = term.name;
  Check(term.emulated, taken, term.ansi, term.charset);
  if (!term.ansi || !compare) return;
  Compare(term.emulated, model, term.charset, taken);
  if (cursor_x >= 0 && (term.emulated.x != cursor_x - 1 || term.emulated.y != cursor_y - 1))
    Fail("the cursor is not where the model has it", taken, taken.size());
}

// The console of one run: with `host` the host's resident interface installed, so the caller's
// terminal (utf8) is drawn too, else the local screen alone; both in ANSI or plain as `ansi`
// says, the local screen in `local_charset`.
inline void SetUpWatchedConsole(bool host, bool ansi, Charset local_charset, WatchedTerminal& local,
                                WatchedTerminal& caller) {
  local.name = "the local screen";
  caller.name = "the caller's terminal";
  local.ansi = caller.ansi = ansi;
  local.charset = local_charset;
  if (host) {
    platform::InstallHostForTest(caller.ansi);
  } else {
    platform::ResetConsoleForTest();
  }
  platform::SetLocalTerminalForTest(local.ansi, local.charset);
}

}  // namespace fuzzing
