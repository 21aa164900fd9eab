// The console's one way of waiting: until a descriptor is ready, a hang-up signal, or a deadline.
//
// Every wait of the console (for a key, for the caller's link to take output, for a child program)
// goes through WaitForIo, so that a SIGHUP ends any of them at once: the signal handler writes a
// byte to a pipe that every wait watches, which also closes the gap between testing a flag and
// starting to wait.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "platform/clock.h"
#include "platform/console_io.h"
#include "platform/crt.h"

namespace platform {
namespace {

int hangup_pipe[2] = {-1, -1};
OnlineCheckFn online_check = nullptr;
int no_wait_depth = 0;

// A little past the boundary, so that the clock read after the wake is in the new minute.
constexpr std::int64_t kPastTheMinuteMs = 5;

}  // namespace

void OpenHangupPipe() {
  if (hangup_pipe[0] >= 0) return;
  if (pipe2(hangup_pipe, O_CLOEXEC | O_NONBLOCK) != 0) hangup_pipe[0] = hangup_pipe[1] = -1;
}

void NoteHangupSignal() {
  if (hangup_pipe[1] < 0) return;
  const int saved = errno;
  const char byte = 1;
  ssize_t ignored = write(hangup_pipe[1], &byte, 1);
  (void)ignored;
  errno = saved;
}

bool WaitForIo(pollfd* fds, int count, std::int64_t deadline_ms) {
  constexpr int kMostFds = 8;
  pollfd all[kMostFds + 1];
  int used = 0;
  for (int i = 0; i < count && i < kMostFds; ++i) {
    fds[i].revents = 0;
    all[used++] = fds[i];
  }
  const int hangup_index = used;
  if (hangup_pipe[0] >= 0) all[used++] = pollfd{hangup_pipe[0], POLLIN, 0};
  int timeout = -1;
  if (deadline_ms >= 0) {
    const std::int64_t left = deadline_ms - MonotonicMs();
    timeout = left <= 0 ? 0 : (left > 24 * 3600 * 1000 ? 24 * 3600 * 1000 : static_cast<int>(left));
  }
  const int ready = poll(all, static_cast<nfds_t>(used), timeout);
  if (ready <= 0) return false;  // the deadline, or a signal: the caller looks again
  if (hangup_index < used && (all[hangup_index].revents & POLLIN)) {
    char drain[64];
    while (read(hangup_pipe[0], drain, sizeof drain) > 0) {
    }
  }
  for (int i = 0; i < count && i < kMostFds; ++i) fds[i].revents = all[i].revents;
  return true;
}

std::int64_t MsToNextMinute() {
  const TimeOfDay now = GetTime();
  const std::int64_t into_minute = now.second * 1000 + now.hundredths * 10;
  return 60 * 1000 - into_minute + kPastTheMinuteMs;
}

void SetOnlineCheck(OnlineCheckFn check) { online_check = check; }

bool OnlineCheckSaysGone() { return online_check != nullptr && !online_check(); }

NoKeyWait::NoKeyWait() { ++no_wait_depth; }
NoKeyWait::~NoKeyWait() { --no_wait_depth; }
bool KeyWaitForbidden() { return no_wait_depth > 0; }

}  // namespace platform
