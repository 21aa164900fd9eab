// The caller-facing input routines: the line editor, the masked read and the choice bar, in a
// colour presentation (a drawn field, a highlighted bar, cursor positioning) and a plain one
// (characters, backspaces and bracketed initials only), and the small routines they share.
//
// Every wait for a key polls: the online hook is asked on every pass, and when it says the caller
// is gone the routine returns at once, writing nothing more and leaving its result as it was.
#include "console/input.h"

#include <vector>

#include "console/caller_colours.h"
#include "platform/crt.h"
#include "platform/letters.h"

namespace {

constexpr char kEnter = 13;
constexpr char kBackspace = 8;
constexpr char kSpace = 32;
constexpr std::uint8_t kScanHome = 71, kScanLeft = 75, kScanRight = 77, kScanEnd = 79,
                       kScanInsert = 82, kScanDelete = 83;
constexpr std::uint8_t kMarkForeground = platform::kLightRed;  // the insert mark
constexpr std::size_t kMaxChoiceWords = 10;

// A key as the routines see it: a character, or an extended key (character 0 and its scan code).
struct Key {
  bool extended = false;
  std::uint8_t code = 0;
};

// Waits for a key; false when the caller went away while waiting.
bool WaitForKey(Key& key) {
  const ConsoleSettings& settings = Console();
  for (;;) {
    if (settings.hook_enabled && settings.online_hook != nullptr && !settings.online_hook()) {
      return false;
    }
    if (platform::KeyPressed()) break;
  }
  const auto first = static_cast<std::uint8_t>(platform::ReadKey());
  if (first == 0) {
    key = Key{true, static_cast<std::uint8_t>(platform::ReadKey())};
  } else {
    key = Key{false, first};
  }
  return true;
}

bool IsPrintable(std::uint8_t c) { return c >= 32 && c <= 126; }

bool IsWordSeparator(char c) {
  const auto code = static_cast<unsigned char>(c);
  return code == ' ' || (code >= 33 && code <= 46) || (code >= 58 && code <= 64) ||
         (code >= 91 && code <= 96);
}

std::string BlankRun(int count) { return count > 0 ? std::string(static_cast<std::size_t>(count), ' ') : std::string(); }

void ColumnOnRow(int column) { platform::GotoXY(column, platform::WhereY()); }

void PutChar(char c) { PutText(std::string(1, c)); }

// The words of a choice bar: each blank ends a word.
std::vector<std::string> SplitWords(const std::string& words) {
  std::vector<std::string> result;
  std::string current;
  for (char c : words + " ") {
    if (c == ' ') {
      result.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  return result;
}

}  // namespace

ConsoleSettings& Console() {
  static ConsoleSettings settings;
  return settings;
}

void ConsoleSettingsStartup() { Console() = ConsoleSettings{}; }

std::string CapitaliseWords(const std::string& text) {
  std::string result = text;
  for (std::size_t i = 0; i < result.size(); ++i) {
    const bool word_start = i == 0 || IsWordSeparator(result[i - 1]);
    result[i] = word_start ? platform::UpperCaseChar(result[i]) : platform::LowerCaseChar(result[i]);
  }
  return result;
}

void PutText(const std::string& text) { platform::Write(text); }

void LineEditor(std::uint8_t max_len, std::string& result, const std::string& default_text,
                std::uint8_t fore, std::uint8_t back) {
  ConsoleSettings& settings = Console();
  const bool colour = CallerUsesColour();
  const int start = platform::WhereX();
  const int limit = max_len;
  std::string text = default_text;
  int cursor = static_cast<int>(text.size());
  bool inserting = settings.insert_mode;
  if (!colour) {
    // Without positioning nothing can be inserted, now or in any later call.
    inserting = false;
    settings.insert_mode = false;
  }
  const int mark_column = start + limit + 2;
  auto text_column = [&] { return start + 1 + cursor; };

  if (colour && inserting) {
    ColumnOnRow(mark_column);
    CallerForeground(kMarkForeground);
    CallerBackground(platform::kBlack);
    PutText("i");
    ColumnOnRow(start);
  }
  CallerForeground(fore);
  CallerBackground(back);
  PutText(" " + text);
  if (colour) {
    PutText(BlankRun(limit + 1 - static_cast<int>(text.size())));
    ColumnOnRow(text_column());
  }

  for (;;) {
    Key key;
    if (!WaitForKey(key)) return;
    const int length = static_cast<int>(text.size());
    if (!key.extended && key.code == kEnter) break;
    if (!key.extended && key.code == kBackspace) {
      if (colour) {
        if (cursor > 0) {
          text.erase(static_cast<std::size_t>(cursor - 1), 1);
          --cursor;
          ColumnOnRow(text_column());
          PutText(text.substr(static_cast<std::size_t>(cursor)) + " ");
          ColumnOnRow(text_column());
        }
      } else if (!text.empty()) {
        text.pop_back();
        cursor = static_cast<int>(text.size());
        PutText("\b \b");
      }
      continue;
    }
    if (!key.extended && IsPrintable(key.code)) {
      if (length >= limit) continue;
      char c = static_cast<char>(key.code);
      if (settings.auto_capitals) {
        const bool word_start = cursor == 0 || text[static_cast<std::size_t>(cursor - 1)] == ' ';
        c = word_start ? platform::UpperCaseChar(c) : platform::LowerCaseChar(c);
      }
      if (inserting) {
        text.insert(static_cast<std::size_t>(cursor), 1, c);
        ++cursor;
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
    if (!key.extended || !colour) continue;  // other characters; every extended key in plain mode
    switch (key.code) {
      case kScanHome:
        cursor = 0;
        ColumnOnRow(text_column());
        break;
      case kScanEnd:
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
          ColumnOnRow(text_column());
          CallerForeground(fore);
          CallerBackground(back);
        }
        break;
      case kScanDelete:
        if (cursor < length) text.erase(static_cast<std::size_t>(cursor), 1);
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
  if (colour) {
    ColumnOnRow(mark_column);
  } else {
    PutText(BlankRun(limit + 2 - cursor));
  }
  CallerBackground(platform::kBlack);
  PutText(" \b ");
}

void LineEditor(std::uint8_t max_len, std::string& result) {
  LineEditor(max_len, result, "", kAnswerForeground, kAnswerBackground);
}

std::string MaskedRead(std::uint8_t max_len) {
  std::string text;
  for (;;) {
    Key key;
    // A caller who went away typed no password: nothing half-typed is handed on.
    if (!WaitForKey(key)) return std::string();
    if (key.extended) continue;
    if (key.code == kEnter) return text;
    if (key.code == kBackspace) {
      if (!text.empty()) {
        PutText("\b \b");
        text.pop_back();
      }
      continue;
    }
    if (IsPrintable(key.code) && text.size() < max_len) {
      text += static_cast<char>(key.code);
      PutText(".");
    }
  }
}

void ChoiceBar(std::uint8_t count, const std::string& words, std::uint8_t hi_fore,
               std::uint8_t hi_back, std::uint8_t norm_fore, std::uint8_t& choice) {
  std::vector<std::string> items = SplitWords(words);
  // A count beyond the words given (or beyond ten) would offer words that are not there.
  std::size_t offered = count;
  if (offered > items.size()) offered = items.size();
  if (offered > kMaxChoiceWords) offered = kMaxChoiceWords;
  items.resize(offered);
  if (offered == 0) return;
  const int n = static_cast<int>(offered);

  auto initial = [&](int k) -> char {
    const std::string& word = items[static_cast<std::size_t>(k - 1)];
    return word.empty() ? '\0' : word[0];
  };
  auto matching = [&](char upper_key) {
    int found = 0;
    for (int k = 1; k <= n; ++k) {
      if (initial(k) != '\0' && upper_key == initial(k)) found = k;  // the last match wins
    }
    return found;
  };

  if (!CallerUsesColour()) {
    for (const std::string& word : items) {
      if (word.empty()) {
        PutText(" ");
      } else {
        PutText("[" + word.substr(0, 1) + "]" + word.substr(1) + " ");
      }
    }
    PutText("-> ");
    for (;;) {
      Key key;
      if (!WaitForKey(key)) return;
      if (key.extended) continue;
      const int k = matching(platform::UpperCaseChar(static_cast<char>(key.code)));
      if (k == 0) continue;
      PutText(items[static_cast<std::size_t>(k - 1)]);
      choice = static_cast<std::uint8_t>(k);
      return;
    }
  }

  const int start = platform::WhereX();
  std::vector<int> offsets(offered, 0);
  std::vector<std::string> shown(offered);
  for (std::size_t k = 0; k < offered; ++k) {
    shown[k] = " " + items[k] + " ";
    if (k > 0) offsets[k] = offsets[k - 1] + static_cast<int>(items[k - 1].size()) + 2;
  }
  auto show = [&](int k) {
    ColumnOnRow(start + offsets[static_cast<std::size_t>(k - 1)]);
    PutText(shown[static_cast<std::size_t>(k - 1)]);
  };

  CallerForeground(norm_fore);
  for (const std::string& text : shown) PutText(text);
  int current = 1;
  CallerForeground(hi_fore);
  CallerBackground(hi_back);
  show(current);

  for (;;) {
    Key key;
    if (!WaitForKey(key)) return;
    const int previous = current;
    bool accepted = false;
    if (key.extended) {
      if (key.code == kScanRight) current = current == n ? 1 : current + 1;
      if (key.code == kScanLeft) current = current == 1 ? n : current - 1;
    } else {
      const char upper = platform::UpperCaseChar(static_cast<char>(key.code));
      if (upper == kSpace) {
        current = current == n ? 1 : current + 1;
      } else if (upper == kEnter) {
        accepted = true;
      } else if (const int k = matching(upper); k != 0) {
        current = k;
        accepted = true;
      }
    }
    if (current != previous) {
      CallerForeground(norm_fore);
      CallerBackground(platform::kBlack);
      show(previous);
      CallerBackground(hi_back);
      CallerForeground(hi_fore);
      show(current);
    }
    if (accepted) {
      CallerBackground(platform::kBlack);
      PutText(" \b ");
      choice = static_cast<std::uint8_t>(current);
      return;
    }
  }
}

void ChoiceBar(std::uint8_t count, const std::string& words, std::uint8_t& choice) {
  ChoiceBar(count, words, kAnswerForeground, kAnswerBackground, kChoiceForeground, choice);
}
