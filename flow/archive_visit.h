// The archive visit and its menu.
#pragma once

#include <array>
#include <cstdint>
#include <string>

void VisitArchive(const std::string& file_name, const std::string& area_name);
void ShowMenuHelp();
std::array<std::uint16_t, 3> PasswordCodeOf(const std::string& text);
