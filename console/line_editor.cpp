// The line editor: one entry, and two presentations. In colour the field is drawn and the cursor
// moves in it (Home, End, Left, Right, Insert, Delete); plain, characters go out as typed and
// Backspace rubs out the last one.
#include "console/line_editor.h"

#include "console/caller_colours.h"
#include "console/input.h"
#include "console/key_input.h"
#include "platform/crt.h"
#include "platform/letters.h"

namespace {

using namespace input;

constexpr std::uint8_t kMarkForeground = platform::kLightRed;  // the insert mark

// The typed character as it is kept: with automatic capitals, upper case at the start of a word
// and lower case elsewhere.
char AsKept(char c, const std::string& text, int cursor) {
  if (!Console().auto_capitals) return c;
  // Position 0 is tested first because it has no character before it to look at.
  const bool word_start = cursor == 0 || text[static_cast<std::size_t>(cursor - 1)] == ' ';
  return word_start ? platform::UpperCaseChar(c) : platform::LowerCaseChar(c);
}

void EditInColour(int limit, std::string& result, const std::string& default_text, std::uint8_t fore,
                  std::uint8_t back) {
  ConsoleSettings& settings = Console();
  const int start = platform::WhereX();
  std::string text = default_text;
  int cursor = static_cast<int>(text.size());
  // insert_mode says whether inserting is possible at all, inserting whether it is on in this
  // field. The Insert key changes only the second, so the next field starts from the setting
  // again.
  bool inserting = settings.insert_mode;
  // The field is limit + 2 columns wide, with a blank at each end, and the mark follows it. With
  // start 10 and limit 20 the text takes columns 11 to 30 and the mark stands at 32.
  const int mark_column = start + limit + 2;
  auto text_column = [&] { return start + 1 + cursor; };

  // The mark is drawn before the field, so that the field's own colours are the ones left set for
  // typing.
  if (inserting) {
    ColumnOnRow(mark_column);
    CallerForeground(kMarkForeground);
    CallerBackground(platform::kBlack);
    PutText("i");
    ColumnOnRow(start);
  }
  CallerForeground(fore);
  CallerBackground(back);
  PutText(" " + text);
  // Fills the field to its full width: with limit 20 and 5 characters of text, 1 + 5 + 16 makes 22
  // columns.
  PutText(BlankRun(limit + 1 - static_cast<int>(text.size())));
  ColumnOnRow(text_column());

  for (;;) {
    Key key;
    // result is assigned only after the loop, so leaving here keeps the value it came with.
    if (!WaitForKey(key)) return;
    const int length = static_cast<int>(text.size());
    if (!key.extended && key.code == kEnter) break;
    if (!key.extended && key.code == kBackspace) {
      if (cursor > 0) {
        text.erase(static_cast<std::size_t>(cursor - 1), 1);
        --cursor;
        ColumnOnRow(text_column());
        // The rest moves one column left and the blank covers its old last character. Backspace at
        // position 3 of "abcd" leaves "abd" and writes "d" and a blank from position 2.
        PutText(text.substr(static_cast<std::size_t>(cursor)) + " ");
        ColumnOnRow(text_column());
      }
      continue;
    }
    if (!key.extended && IsPrintable(key.code)) {
      if (length >= limit) continue;
      const char c = AsKept(static_cast<char>(key.code), text, cursor);
      if (inserting) {
        text.insert(static_cast<std::size_t>(cursor), 1, c);
        ++cursor;
        // An insertion can create a new word start: a blank put in after "Hel" turns "Hello" into
        // "Hel Lo". An insertion before the end therefore redraws the whole text.
        if (settings.auto_capitals) text = CapitaliseWords(text);
        if (cursor == static_cast<int>(text.size())) {
          PutChar(c);
        } else {
          ColumnOnRow(start + 1);
          PutText(text);
          ColumnOnRow(text_column());
        }
      } else {
        if (cursor < length) {
          text[static_cast<std::size_t>(cursor)] = c;
        } else {
          text += c;
        }
        ++cursor;
        PutChar(c);
      }
      continue;
    }
    if (!key.extended) continue;  // other characters
    switch (key.code) {
      case kScanHome:
        cursor = 0;
        ColumnOnRow(text_column());
        break;
      case kScanEnd:
        // The cursor may stand just after the last character, so it ranges from 0 to length, both
        // included.
        cursor = length;
        ColumnOnRow(text_column());
        break;
      case kScanLeft:
        if (cursor >= 1) {
          --cursor;
          ColumnOnRow(text_column());
        }
        break;
      case kScanRight:
        if (cursor < length) {
          ++cursor;
          ColumnOnRow(text_column());
        }
        break;
      case kScanInsert:
        if (settings.insert_mode) {
          inserting = !inserting;
          ColumnOnRow(mark_column);
          CallerForeground(kMarkForeground);
          CallerBackground(platform::kBlack);
          PutText(inserting ? "i" : " ");
          // Drawing the mark moved the cursor and changed the colours, and both must be put back
          // before the next key is echoed.
          ColumnOnRow(text_column());
          CallerForeground(fore);
          CallerBackground(back);
        }
        break;
      case kScanDelete:
        if (cursor < length) text.erase(static_cast<std::size_t>(cursor), 1);
        // Removing a blank can join two words, so "Ab Cd" becomes "Abcd". The text is redrawn from
        // its start, with a blank over the column that came free.
        if (settings.auto_capitals) text = CapitaliseWords(text);
        ColumnOnRow(start + 1);
        PutText(text + " ");
        ColumnOnRow(text_column());
        break;
      default:
        break;
    }
  }

  result = text;
  // Going to the mark's column first makes the closing blanks wipe the mark.
  ColumnOnRow(mark_column);
  CallerBackground(platform::kBlack);
  PutText(" \b ");
}

void EditPlain(int limit, std::string& result, const std::string& default_text) {
  // Without positioning nothing can be inserted, now or in any later call.
  Console().insert_mode = false;
  std::string text = default_text;
  PutText(" " + text);

  for (;;) {
    Key key;
    if (!WaitForKey(key)) return;
    if (key.extended) continue;  // every extended key
    if (key.code == kEnter) break;
    if (key.code == kBackspace) {
      if (!text.empty()) {
        text.pop_back();
        PutText("\b \b");
      }
      continue;
    }
    if (!IsPrintable(key.code) || static_cast<int>(text.size()) >= limit) continue;
    // Plain typing happens only at the end, so the text's size serves as the cursor.
    const char c = AsKept(static_cast<char>(key.code), text, static_cast<int>(text.size()));
    text += c;
    PutChar(c);
  }

  result = text;
  // Brings the output to limit + 3 columns whatever was typed: with limit 10 and 4 characters, 1 +
  // 4 + 8 makes 13.
  PutText(BlankRun(limit + 2 - static_cast<int>(text.size())));
  PutText(" \b ");
}

}  // namespace

void LineEditor(std::uint8_t max_len, std::string& result, const std::string& default_text,
                std::uint8_t fore, std::uint8_t back) {
  if (CallerUsesColour()) {
    EditInColour(max_len, result, default_text, fore, back);
  } else {
    EditPlain(max_len, result, default_text);
  }
}

void LineEditor(std::uint8_t max_len, std::string& result) {
  LineEditor(max_len, result, "", kAnswerForeground, kAnswerBackground);
}
