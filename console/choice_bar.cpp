// The choice bar: one entry, and two presentations. In colour the words stand in a bar with the
// current one highlighted; plain, each word is written with its initial in brackets.
#include "console/choice_bar.h"

#include <vector>

#include "console/caller_colours.h"
#include "console/input.h"
#include "console/key_input.h"
#include "platform/crt.h"
#include "platform/letters.h"

namespace {

using namespace input;

// Limits the words offered, not the words split, and so keeps the chosen number well within a
// std::uint8_t.
constexpr std::size_t kMaxChoiceWords = 10;

// The words of a choice bar: each blank ends a word.
std::vector<std::string> SplitWords(const std::string& words) {
  std::vector<std::string> result;
  std::string current;
  // The added blank closes the last word. Two blanks in a row give an empty word that still takes
  // a number: in "Yes  No", No is 3.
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

// The number (from 1) of the last word whose initial is the key, or 0.
int Matching(const std::vector<std::string>& items, char upper_key) {
  int found = 0;
  for (std::size_t k = 0; k < items.size(); ++k) {
    // A later match replaces an earlier one, so with "Save Stop" the key S gives 2. The key
    // arrives in upper case and the initial is compared as it stands, so a word needs a capital
    // initial to be picked by its letter.
    if (!items[k].empty() && upper_key == items[k][0]) found = static_cast<int>(k) + 1;
  }
  return found;
}

void OfferPlain(const std::vector<std::string>& items, std::uint8_t& choice) {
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
    // Scan codes share their values with letters (Left is 75, also 'K'), so they must not reach
    // the match.
    if (key.extended) continue;
    const int k = Matching(items, platform::UpperCaseChar(static_cast<char>(key.code)));
    if (k == 0) continue;
    PutText(items[static_cast<std::size_t>(k - 1)]);
    choice = static_cast<std::uint8_t>(k);
    return;
  }
}

void OfferInColour(const std::vector<std::string>& items, std::uint8_t hi_fore, std::uint8_t hi_back,
                   std::uint8_t norm_fore, std::uint8_t& choice) {
  const std::size_t offered = items.size();
  const int n = static_cast<int>(offered);
  const int start = platform::WhereX();
  std::vector<int> offsets(offered, 0);
  std::vector<std::string> shown(offered);
  for (std::size_t k = 0; k < offered; ++k) {
    shown[k] = " " + items[k] + " ";
    // A word takes its length plus the two blanks around it: "Yes No Quit" gives the offsets 0, 5
    // and 9.
    if (k > 0) offsets[k] = offsets[k - 1] + static_cast<int>(items[k - 1].size()) + 2;
  }
  // Draws word k, counted from 1, in whatever colours are set at that moment, so the colours must
  // be set before the call.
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
    // Kept so that a move redraws two words only, the one left and the one reached.
    const int previous = current;
    bool accepted = false;
    if (key.extended) {
      // The ends wrap: with three words, Right goes from 3 to 1 and Left from 1 to 3. With one
      // word the number stays 1 and nothing is redrawn.
      if (key.code == kScanRight) current = current == n ? 1 : current + 1;
      if (key.code == kScanLeft) current = current == 1 ? n : current - 1;
    } else {
      const char upper = platform::UpperCaseChar(static_cast<char>(key.code));
      if (upper == kSpace) {
        current = current == n ? 1 : current + 1;
      } else if (upper == kEnter) {
        accepted = true;
      } else if (const int k = Matching(items, upper); k != 0) {
        current = k;
        accepted = true;
      }
    }
    if (current != previous) {
      CallerForeground(norm_fore);
      CallerBackground(platform::kBlack);
      show(previous);
      CallerBackground(hi_back);
      // The highlight colours are set last and stay set while the loop waits for the next key.
      CallerForeground(hi_fore);
      show(current);
    }
    if (accepted) {
      // The last word drawn is the chosen one, so the cursor stands just after it. Black is set
      // first so that the highlight does not run on into the blanks.
      CallerBackground(platform::kBlack);
      PutText(" \b ");
      choice = static_cast<std::uint8_t>(current);
      return;
    }
  }
}

}  // namespace

void ChoiceBar(std::uint8_t count, const std::string& words, std::uint8_t hi_fore,
               std::uint8_t hi_back, std::uint8_t norm_fore, std::uint8_t& choice) {
  std::vector<std::string> items = SplitWords(words);
  // A count beyond the words given (or beyond ten) would offer words that are not there.
  std::size_t offered = count;
  if (offered > items.size()) offered = items.size();
  if (offered > kMaxChoiceWords) offered = kMaxChoiceWords;
  items.resize(offered);
  if (offered == 0) return;
  // The bar goes to the caller in one piece, and so does each change of it: the wait for a key sends
  // what is drawn.
  const platform::HeldOutput in_one_piece;
  if (CallerUsesColour()) {
    OfferInColour(items, hi_fore, hi_back, norm_fore, choice);
  } else {
    OfferPlain(items, choice);
  }
}

void ChoiceBar(std::uint8_t count, const std::string& words, std::uint8_t& choice) {
  ChoiceBar(count, words, kAnswerForeground, kAnswerBackground, kChoiceForeground, choice);
}
