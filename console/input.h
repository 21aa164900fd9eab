// The caller-facing input routines: line editor, masked read, choice bar, and what they share.
#pragma once

#include <cstdint>
#include <string>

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

void LineEditor(std::uint8_t max_len, std::string& result, const std::string& default_text,
                std::uint8_t fore, std::uint8_t back);
// An empty field in the door's colours.
void LineEditor(std::uint8_t max_len, std::string& result);
std::string MaskedRead(std::uint8_t max_len);
void ChoiceBar(std::uint8_t count, const std::string& words, std::uint8_t hi_fore,
               std::uint8_t hi_back, std::uint8_t norm_fore, std::uint8_t& choice);
// In the door's colours.
void ChoiceBar(std::uint8_t count, const std::string& words, std::uint8_t& choice);

std::string CapitaliseWords(const std::string& text);
void PutText(const std::string& text);
