// Picking a member and typing a text member.
#pragma once

#include <string>

std::string PickMember();
void ViewTextMember();
std::string ExtensionOf(const std::string& name);
