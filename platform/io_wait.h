// The one wait of the console for input, output and hang-ups, and the door's online check that
// the waits consult.
#pragma once

#include <cstdint>

struct pollfd;

namespace platform {

// The door's online check. While a write to the caller's connection waits for the link to take
// output, it is asked at each minute of the clock; when it answers false (the caller's time is up,
// the carrier gone) the write is given up and nothing more is sent to the caller. A link that takes
// nothing for 30 seconds is a lost carrier whether or not a check is set.
using OnlineCheckFn = bool (*)();
void SetOnlineCheck(OnlineCheckFn check);

// Inside the platform layer.

// Until one of `fds` is ready (their revents set; true), a hang-up signal, the deadline (monotonic
// ms, -1 none) or another signal (false for the last three: the caller looks at the state again).
bool WaitForIo(pollfd* fds, int count, std::int64_t deadline_ms);
void OpenHangupPipe();
// From the SIGHUP handler: wakes every wait.
void NoteHangupSignal();
// Milliseconds until just past the next minute of the clock, when the time limit may have come.
std::int64_t MsToNextMinute();
// The door's online check (SetOnlineCheck) says the caller is gone or out of time.
bool OnlineCheckSaysGone();
// While one of these lives, "key waiting?" answers from what has arrived, without waiting.
struct NoKeyWait {
  NoKeyWait();
  ~NoKeyWait();
  NoKeyWait(const NoKeyWait&) = delete;
  NoKeyWait& operator=(const NoKeyWait&) = delete;
};
bool KeyWaitForbidden();

}  // namespace platform
