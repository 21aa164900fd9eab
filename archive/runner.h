// Running external programs: the un-archivers and the packer.
#pragma once

#include <cstdint>
#include <string>

using ProgramRunnerFn = std::uint16_t (*)(const std::string& program, const std::string& command_line);
using RunHookFn = void (*)();

// The status RunProgram gives a program that could not be started (missing, not executable, wrong
// format): a normal end with exit code 255, so every caller sees a failure.
inline constexpr std::uint16_t kNotStartedStatus = 0x00FF;

// Shows the command, runs it, reports a non-zero status and waits for Enter. A program that could
// not be started is reported and counts as failed (kNotStartedStatus).
std::uint16_t RunProgram(const std::string& program, const std::string& command_line);

bool RunPacker(const std::string& archive_name, const std::string& sources, ProgramRunnerFn runner,
               RunHookFn before, RunHookFn after, std::string& failure_text);
