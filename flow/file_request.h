// One file request: the prompt, the search with its progress and questions, the hand-over.
#pragma once

#include <cstdint>
#include <string>

bool FileRequest();
void ShowFilePrompt();
void ScanProgress(const std::string& area_name);
std::uint8_t ConfirmMatch(const std::string& file_name);
