// The exit error reporter: explains a non-zero exit code before the program is gone.
#pragma once

#include <cstdint>
#include <string>

// The text for a code; any code not in the table gives the unknown-error text.
std::string ErrorMessage(std::int16_t code);

// Run from the exit chain; reads the exit code.
void ExitReporter();

// Saves the exit chain's slot and installs ExitReporter; the first start-up step of the door.
void InstallExitReporter();
