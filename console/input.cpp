// The console's settings, the masked read, and the routines the line editor and the choice bar
// share.
#include "console/input.h"

#include "console/key_input.h"
#include "platform/crt.h"
#include "platform/letters.h"

namespace {

bool IsWordSeparator(char c) {
  const auto code = static_cast<unsigned char>(c);
  return code == ' ' || (code >= 33 && code <= 46) || (code >= 58 && code <= 64) ||
         (code >= 91 && code <= 96);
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

std::string MaskedRead(std::uint8_t max_len) {
  std::string text;
  for (;;) {
    input::Key key;
    // A caller who went away typed no password: nothing half-typed is handed on.
    if (!input::WaitForKey(key)) return std::string();
    if (key.extended) continue;
    if (key.code == input::kEnter) return text;
    if (key.code == input::kBackspace) {
      if (!text.empty()) {
        PutText("\b \b");
        text.pop_back();
      }
      continue;
    }
    if (input::IsPrintable(key.code) && text.size() < max_len) {
      text += static_cast<char>(key.code);
      PutText(".");
    }
  }
}
