// The door's program: the platform's start, then the door's start-up and main body.
#include "flow/door_main.h"
#include "platform/runtime.h"
#include "platform/settings.h"

int main(int argc, char** argv) {
  if (platform::HandleCommandLine(argc, argv)) return 0;
  platform::LoadSettingsOrExit();
  return platform::RunProgramMain(DoorMain);
}
