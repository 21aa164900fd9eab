// The caller-facing input routines: the console's settings, the masked read, and (in headers of
// their own) the line editor and the choice bar.
#pragma once

#include <cstdint>
#include <string>

#include "console/choice_bar.h"
#include "console/line_editor.h"
#include "platform/palette.h"

using OnlineHookFn = bool (*)();

struct ConsoleSettings {
  bool colour_mode = true;
  bool insert_mode = true;
  bool auto_capitals = true;
  bool hook_enabled = false;
  OnlineHookFn online_hook = nullptr;
};

ConsoleSettings& Console();
// Start-up step of the console settings: their program-start values.
void ConsoleSettingsStartup();

// The colours of the door's answers: the line editor's field, and the highlighted word of a choice
// bar, white on blue; the other words of a choice bar cyan.
inline constexpr std::uint8_t kAnswerForeground = platform::kWhite;
inline constexpr std::uint8_t kAnswerBackground = platform::kBlue;
inline constexpr std::uint8_t kChoiceForeground = platform::kCyan;

// Reads up to `max_len` characters showing a dot for each (a password); empty when the caller
// went away.
std::string MaskedRead(std::uint8_t max_len);

// Upper case at the start of each word, lower case elsewhere.
std::string CapitaliseWords(const std::string& text);
void PutText(const std::string& text);
