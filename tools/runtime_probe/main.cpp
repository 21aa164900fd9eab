// runtime_probe MODE: ends like the door does.
//   missing  opens a file that does not exist (run-time error 2)
//   touch    creates TOUCHED.TMP in the current directory and ends normally
//   halt     stops in order with exit code 1
// --help and --version are handled as by the door; malformed settings end it with status 2.
#include <cstring>
#include <string>

#include "platform/crt.h"
#include "platform/files.h"
#include "platform/host.h"
#include "platform/runtime.h"
#include "platform/settings.h"
#include "report/exit_reporter.h"

namespace {

std::string mode;

__attribute__((noinline)) void OpenMissingFile() {
  platform::FileHandle file = platform::OpenExisting("NOSUCH.DAT", platform::kOpenReadWriteDenyNone);
  platform::CloseFile(file);
}

void Body() {
  // The door's own beginning: the reporter, the console, output through the BIOS.
  InstallExitReporter();
  platform::StartConsole();
  platform::UseBiosOutput(true);
  if (mode == "missing") {
    OpenMissingFile();
  } else if (mode == "touch") {
    platform::FileHandle file = platform::CreateFile("TOUCHED.TMP");
    platform::CloseFile(file);
  } else if (mode == "halt") {
    platform::Halt(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (platform::HandleCommandLine(argc, argv)) return 0;
  platform::LoadSettingsOrExit();
  if (argc > 1) mode = argv[1];
  return platform::RunProgramMain(Body);
}
