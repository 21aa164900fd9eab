// The work directories: removal of a tree, and the clean-up of leftovers at start.
#pragma once

#include <string>

void CleanWorkDir(const std::string& path);
void RemoveTree(const std::string& path);
