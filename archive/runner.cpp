// Running external programs: the un-archivers and the packer.
#include "archive/runner.h"

#include <string>

#include "archive/archiver_config.h"
#include "common/helpers.h"
#include "console/caller_colours.h"
#include "platform/crt.h"
#include "platform/exec.h"

namespace {

constexpr int kBarEndColumn = 79;

constexpr const char* kEchoPrefix = " $ ";
constexpr const char* kErrHiText = "ErrHi: ";
constexpr const char* kErrLoText = " ErrLo: ";
constexpr const char* kReportText = "Report this error to sysop and press enter to continue";
constexpr const char* kNotStartedText = "Could not start ";
constexpr const char* kNotFoundText = "Could not find ";
constexpr const char* kNotFoundTail = " in PATH";
constexpr const char* kPackerFailedText = "Device Error or Low Mem";

}  // namespace

void ReportFailedStatus(std::uint16_t status) {
  platform::WriteLn(kErrHiText + std::to_string(status >> 8) + kErrLoText + std::to_string(status & 0xFF));
  platform::WriteLn(kReportText);
  platform::ReadLine();
  platform::WriteLn();
}

std::uint16_t ReportNotStarted(const std::string& program, std::uint16_t status) {
  // A program that never ran has done none of its work: say so, and let it count as failed. The
  // exit code shown is the DOS error of the failed start (2 not found, 5 access denied, 11 bad
  // format) where the platform gives one.
  platform::WriteLn(kNotStartedText + program);
  if (status == 0) status = kNotStartedStatus;
  ReportFailedStatus(status);
  return status;
}

namespace {

// The command line, on a bar in colour.
void EchoCommand(const std::string& program, const std::string& command_line) {
  CallerBackground(platform::kBlue);
  CallerForeground(platform::kYellow);
  platform::Write(kEchoPrefix);
  CallerForeground(platform::kWhite);
  platform::Write(program + " " + command_line);
  if (CallerUsesColour()) {
    // The bar runs on to its end column.
    const int used = static_cast<int>(program.size() + command_line.size()) + 4;
    platform::Write(Blanks(used, kBarEndColumn));
  }
  CallerBackground(platform::kBlack);
  platform::WriteLn();
}

}  // namespace

std::uint16_t RunProgram(const std::string& program, const std::string& command_line) {
  platform::ExecLimits limits;
  limits.watch_writes = true;
  limits.on_screen = true;  // it draws on the PC screen, where the door's text then follows it
  // The command line is drawn while the program starts, above anything it prints.
  limits.announce = EchoCommand;
  const platform::ExecResult result = platform::RunExternal(program, command_line, limits);
  if (result.stopped_at_ceiling) {
    // The caller hears why from the one who asked for the run, in one line, with no wait.
    platform::WriteLn();
    return kStoppedAtCeilingStatus;
  }
  std::uint16_t status = result.status;
  if (!result.started) {
    status = ReportNotStarted(program, status);
  } else if (status != 0) {
    ReportFailedStatus(status);
  } else {
    CallerClearScreen();
    platform::WriteLn();
  }
  return status;
}

bool RunPacker(const std::string& archive_name, const std::string& sources, ProgramRunnerFn runner,
               RunHookFn before, RunHookFn after, std::string& failure_text) {
  const PackerSettingsRecord& packer = PackerSettings();
  // An empty name would make the search find the current directory or a PATH directory itself.
  const std::string program = packer.program.empty() ? std::string() : FindOnPath(packer.program);
  if (program.empty()) {
    failure_text = kNotFoundText + packer.program + kNotFoundTail;
    return false;
  }
  const std::string command_line = packer.parameters + " " + archive_name + " " + sources;
  before();
  const std::uint16_t status = runner(program, command_line);
  after();
  if (status == kStoppedAtCeilingStatus) {
    failure_text = kTooLargeText;
    return false;
  }
  if (status != 0) {
    failure_text = kPackerFailedText;
    return false;
  }
  return true;
}
