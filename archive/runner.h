// Running external programs: the un-archivers and the packer.
#pragma once

#include <cstdint>
#include <string>

using ProgramRunnerFn = std::uint16_t (*)(const std::string& program, const std::string& command_line);
using RunHookFn = void (*)();

// Shows the command, runs it, reports a non-zero status and waits for Enter. A program that could
// not be started is reported and counts as failed.
std::uint16_t RunProgram(const std::string& program, const std::string& command_line);

bool RunPacker(const std::string& archive_name, const std::string& sources, ProgramRunnerFn runner,
               RunHookFn before, RunHookFn after, std::string& failure_text);
