// The archive listing, its rule and its paging prompt.
#pragma once

#include <cstdint>
#include <string>

#include "platform/dirsearch.h"

enum class MoreAnswer { kGoOn, kStop, kGone };

void DrawRule(std::uint16_t width);
std::string FormatFileTime(const platform::SearchRec& entry);
void ListArchive();
MoreAnswer MorePrompt();
