// The door's start-up, main loop and closing sequence.
#include "flow/door_main.h"

#include "archive/archiver_config.h"
#include "archive/extraction.h"
#include "common/counted_string.h"
#include "console/caller_colours.h"
#include "console/host_link.h"
#include "console/input.h"
#include "flow/file_request.h"
#include "hostdata/host_files.h"
#include "platform/crt.h"
#include "platform/host.h"
#include "platform/version.h"
#include "report/exit_reporter.h"
#include "session/door.h"
#include "session/status_line.h"
#include "session/work_dirs.h"

namespace {

constexpr std::size_t kCurrentAreaLength = 8;

void StartSubsystems() {
  // The reporter first, so that a failure anywhere in the start-up is explained too.
  InstallExitReporter();
  platform::StartConsole();
  ConsoleSettingsStartup();
  HostDataStartup();
  ArchiveStartup();
  HostLinkStartup();
}

void ClosingLine() {
  platform::WriteLn();
  CallerBackground(platform::kBlue);
  CallerForeground(platform::kWhite);
  platform::Write(" Orvane ");
  CallerBackground(platform::kBlack);
  CallerForeground(platform::kLightGray);
  platform::Write(std::string(" v") + kVersionMark + platform::kVersion);
  CallerForeground(platform::kWhite);
  platform::WriteLn();
}

}  // namespace

void DoorMain() {
  StartSubsystems();

  DoorState& door = Door();
  ReadConfig(door.config);
  // The host knows its caller's terminal from the same block: colour means ANSI. Told at once, so
  // that a report of a failure that follows reaches a plain terminal plainly.
  SetUpCallerConsole();
  ReadUser(door.config.caller_user_number, door.user);

  door.end_minute = ComputeEndMinute(door.config, door.user);
  DrawStatusLine();
  platform::UseBiosOutput(true);
  LoadArchiverConfig("archive.cfg");
  CleanWorkDir(kExtractDir);
  CleanWorkDir(kDownloadDir);

  CallerForeground(platform::kLightGray);
  platform::WriteLn();
  platform::WriteLn();
  door.current_area_name = door.config.caller.current_area;
  CallerBackground(platform::kBlack);
  platform::WriteLn();
  CallerForeground(platform::kCyan);
  platform::WriteLn();

  while (FileRequest() && StillOnline()) {
  }

  door.config.caller.current_area = CutTo(door.current_area_name, kCurrentAreaLength);
  WriteConfig(door.config);
  CloseConfig();
  ClosingLine();
  ClearStatusLine();
}
