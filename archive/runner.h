// Running external programs: the un-archivers and the packer.
#pragma once

#include <cstdint>
#include <string>

using ProgramRunnerFn = std::uint16_t (*)(const std::string& program, const std::string& command_line);
using RunHookFn = void (*)();

// A program that could not be started (missing, not executable, wrong format) ends, for RunProgram's
// callers, with the DOS error of the failed start as its exit code (2, 5, 11, ...), or with this
// status when the platform names none, so every caller sees a failure.
inline constexpr std::uint16_t kNotStartedStatus = 0x00FF;

// A program stopped because it wrote more than the door allows (see platform/ceiling.h) ends with
// this status; nothing has been reported to the caller yet.
inline constexpr std::uint16_t kStoppedAtCeilingStatus = 0x03FF;
// What the caller is told then, in one line.
inline constexpr const char* kTooLargeText = "Stopped: that needs more disk space than this board can spare.";

// Shows the command, runs it, reports a non-zero status and waits for Enter. A program that could
// not be started is reported and counts as failed (kNotStartedStatus). The program's writes have a
// ceiling; one stopped at it is not reported here and ends with kStoppedAtCeilingStatus.
std::uint16_t RunProgram(const std::string& program, const std::string& command_line);

// The report of a run that failed: the "ErrHi: ... ErrLo: ..." line, the request to report it, and
// the wait for Enter.
void ReportFailedStatus(std::uint16_t status);
// "Could not start " and the program, then the report of a failed run; gives the status it counts
// as (kNotStartedStatus when the platform named no error).
std::uint16_t ReportNotStarted(const std::string& program, std::uint16_t status);

bool RunPacker(const std::string& archive_name, const std::string& sources, ProgramRunnerFn runner,
               RunHookFn before, RunHookFn after, std::string& failure_text);
