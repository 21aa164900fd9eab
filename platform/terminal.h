// Drawing the PC screen model onto a terminal.
//
// ANSI mode draws what changed in the model: SGR colours, CUP positioning, EL and ED clears and a
// scroll region for scrolled windows, and nothing for a cell the terminal already shows (except a
// few such cells bridging the cursor to the next change, where that is shorter than moving it). Plain
// mode follows the stream of operations and sends only printable characters, CR, LF, BS and BEL:
// no colours, clears or positioning.
//
// No byte of the door's text ever reaches the terminal as a control code: in utf8 every byte is
// sent as the Unicode glyph the PC shows for it (1..31 and 127 included), in cp437 the byte itself,
// except 1..31 and 127, which become '?' because a terminal would act on them. Bytes 128..159 are
// letters of the PC (C cedilla, u umlaut, ... the pound and yen signs), which a CP437 terminal shows
// as such.
//
// After another program has used the terminal (the transfer program) nothing of what it shows is
// known: the next clear of full rows is a real clear of the whole terminal, and until then every
// cell the door draws is sent, blanks included.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/screen.h"
#include "platform/settings.h"

namespace platform {

enum class TerminalMode { kAnsi, kPlain };

struct Terminal {
  TerminalMode mode = TerminalMode::kAnsi;
  Charset charset = Charset::kUtf8;
  int fd = -1;                  // -1 with capture off: discarded
  bool capture = false;         // tests: bytes collect in `captured`
  std::string captured;
  bool caller_connection = false;  // a failed write here means the caller is gone
  bool failed = false;          // after a failed write everything is discarded
  bool at_rest = false;         // left in its normal state, nothing sent since
  std::string pending;          // not yet written
  std::int64_t stalled_since_ms = -1;  // the caller's link has taken nothing since then
  bool behind = false;          // dropped output: to be drawn whole once it can take output again
  bool contents_unknown = false;  // written behind the door's back: the next clear is a real one
  bool resync_all = false;      // the next sync compares every cell, not only the changed ones

  // What the terminal shows, as far as it is known (ANSI).
  struct ShadowCell {
    Cell cell;
    bool known = false;
  };
  std::array<std::array<ShadowCell, kScreenColumns>, kScreenRows> shadow{};
  bool cursor_known = false;
  int cursor_x = 0, cursor_y = 0;
  bool attr_known = false;
  std::uint8_t attr = kNormalAttr;
  bool region_known = false;
  int region_top = 0, region_bottom = kScreenRows - 1;
};

bool TerminalActive(const Terminal& term);

// The Unicode character the PC shows for a CP437 byte (0 shows as a blank).
char16_t UnicodeOfCp437(std::uint8_t glyph);
// The bytes a terminal gets for one screen byte in the charset.
std::string GlyphBytes(std::uint8_t glyph, Charset charset);

// Start of a session on the terminal: ANSI resets the colours and the scroll region and clears the
// screen, so that the terminal shows what the (blank) model holds.
void TerminalBegin(Terminal& term);
// Nothing about the terminal is known any more (another program has used it): the next output
// positions the cursor and sets the colours again, every cell drawn is sent, and the next clear of
// full rows clears the whole terminal and draws what the model holds outside the cleared rows.
void TerminalForget(Terminal& term);
// Draws the whole model afresh (ANSI): any half-sent sequence cancelled, the terminal reset and
// cleared, every cell that is not a blank sent.
void TerminalRedraw(Terminal& term, const Screen& screen);

// Events of the video services, in the order they happen.
void TerminalGlyphWritten(Terminal& term, const Screen& screen, std::uint8_t glyph);
// The glyphs of `count` cells of row y from column x on, written one after the other (the model's
// cursor was on each as it was written).
void TerminalGlyphsWritten(Terminal& term, const Screen& screen, int x, int y, int count);
void TerminalCursorMoved(Terminal& term, const Screen& screen);
void TerminalScrolled(Terminal& term, Rect rect, int lines, bool up, std::uint8_t attr);
void TerminalCleared(Terminal& term, Rect rect, std::uint8_t attr);
void TerminalBell(Terminal& term);
// ANSI: sends the cells changed since the last call. Plain: nothing (the events drew them).
void TerminalSync(Terminal& term, const Screen& screen);

// Places the terminal's cursor where the model has it (ANSI) and writes everything pending.
void TerminalFlush(Terminal& term, const Screen& screen);
// ANSI: leaves the terminal in its normal state (colours, scroll region) at the model's cursor.
void TerminalEnd(Terminal& term, const Screen& screen);

}  // namespace platform
