// One file request: the prompt, the search with its progress and questions, the hand-over.
#pragma once

#include <cstdint>
#include <string>

bool FileRequest();
void ShowFilePrompt();
// Announces the area the search enters; drawn at once or with the next question or result.
void ScanProgress(const std::string& area_name);
// Draws the area last announced, if it is not shown yet, and starts the next search afresh.
void FinishScanProgress();
std::uint8_t ConfirmMatch(const std::string& file_name);
