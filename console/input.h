// The caller-facing input routines: line editor, masked read, choice bar, and what they share.
#pragma once

#include <cstdint>
#include <string>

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

void LineEditor(std::uint8_t max_len, std::string& result, const std::string& default_text,
                std::uint8_t fore, std::uint8_t back);
std::string MaskedRead(std::uint8_t max_len);
void ChoiceBar(std::uint8_t count, const std::string& words, std::uint8_t hi_fore,
               std::uint8_t hi_back, std::uint8_t norm_fore, std::uint8_t& choice);

std::string CapitaliseWords(const std::string& text);
char LowerCaseChar(char c);
void PutText(const std::string& text);
// Only when ColourMode is on.
void SetForeground(std::uint8_t colour);
void SetBackground(std::uint8_t colour);
