// Running sz between the caller's connection and pipes of our own.
//
// sz gets pipes, not the caller's terminal: on a terminal it flushes its input queue while it
// waits for the receiver's last acknowledgement, and when the acknowledgement comes at that moment
// it is thrown away and sz --xmodem waits for ever although the receiver has finished. On a pipe
// nothing is flushed. Relaying also lets us see whether anything moves at all.
#include "sender.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

namespace dsz {
namespace {

int signal_pipe[2] = {-1, -1};

void OnSignal(int) {
  const int saved = errno;
  const char byte = 1;
  (void)!write(signal_pipe[1], &byte, 1);
  errno = saved;
}

long long NowMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void SetNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Bytes read from one descriptor, waiting to be written to another.
struct Flow {
  int from = -1;
  int to = -1;
  std::string pending;
  bool ended = false;  // `from` gave its end
};

constexpr std::size_t kMostPending = 65536;
// After the caller's line has ended, or after we asked sz to stop, how long sz gets to end.
constexpr long long kGraceMs = 2000;

// Reads what `flow.from` has; true when something came.
bool Pull(Flow& flow) {
  char buffer[16384];
  const ssize_t got = read(flow.from, buffer, sizeof buffer);
  if (got > 0) {
    flow.pending.append(buffer, static_cast<std::size_t>(got));
    return true;
  }
  if (got < 0 && (errno == EINTR || errno == EAGAIN)) return false;
  flow.ended = true;  // end of input, or EIO after a hang-up
  return false;
}

// Writes what it can without waiting; false when the other side is gone.
bool Push(Flow& flow) {
  while (!flow.pending.empty()) {
    const ssize_t done = write(flow.to, flow.pending.data(), flow.pending.size());
    if (done > 0) {
      flow.pending.erase(0, static_cast<std::size_t>(done));
      continue;
    }
    if (done < 0 && errno == EINTR) continue;
    if (done < 0 && errno == EAGAIN) return true;
    flow.pending.clear();
    return false;
  }
  return true;
}

// Follows the Xmodem blocks sz sends, to see its end of transmission (EOT outside a block). The
// block's length depends on the receiver's first request: 'C' asks for a CRC, NAK a checksum.
struct XmodemWatch {
  bool crc = true;
  bool mode_known = false;
  int block_left = 0;  // bytes of the block under way
  bool eot_sent = false;

  void FromReceiver(const char* data, std::size_t size) {
    for (std::size_t i = 0; i < size && !mode_known; ++i) {
      if (data[i] == 'C') {
        crc = true;
        mode_known = true;
      } else if (data[i] == kNak) {
        crc = false;
        mode_known = true;
      }
    }
  }
  void FromSender(const char* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
      if (block_left > 0) {
        --block_left;
        continue;
      }
      const char c = data[i];
      if (c == kSoh || c == kStx) {
        block_left = 2 + (c == kSoh ? 128 : 1024) + (crc ? 2 : 1);
        eot_sent = false;
      } else if (c == kEot) {
        eot_sent = true;
      }
    }
  }
  static constexpr char kSoh = 0x01, kStx = 0x02, kEot = 0x04, kNak = 0x15;
};

// After the end of transmission, how long the line may stay silent before sz is ended.
constexpr long long kQuietAfterEotMs = 3000;

}  // namespace

SenderRun RunSender(const std::string& sender, const std::vector<std::string>& arguments,
                    int stall_seconds, bool xmodem) {
  SenderRun run;
  int to_sz[2], from_sz[2], report[2], exec_check[2];
  if (pipe2(to_sz, O_CLOEXEC) != 0 || pipe2(from_sz, O_CLOEXEC) != 0 ||
      pipe2(report, O_CLOEXEC) != 0 || pipe2(exec_check, O_CLOEXEC) != 0 ||
      pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    return run;
  }

  struct sigaction on_signal {}, old_hup {}, old_term {}, ignore {}, old_pipe {};
  on_signal.sa_handler = OnSignal;
  sigemptyset(&on_signal.sa_mask);
  sigaction(SIGHUP, &on_signal, &old_hup);
  sigaction(SIGTERM, &on_signal, &old_term);
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &old_pipe);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(sender.c_str()));
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  const pid_t pid = fork();
  if (pid < 0) return run;
  if (pid == 0) {
    signal(SIGHUP, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    signal(SIGPIPE, SIG_DFL);
    dup2(to_sz[0], STDIN_FILENO);
    dup2(from_sz[1], STDOUT_FILENO);
    dup2(report[1], STDERR_FILENO);
    execv(sender.c_str(), argv.data());
    const char failed = 1;
    (void)!write(exec_check[1], &failed, 1);
    _exit(127);
  }
  for (int fd : {to_sz[0], from_sz[1], report[1], exec_check[1]}) close(fd);
  char flag = 0;
  ssize_t checked;
  do {
    checked = read(exec_check[0], &flag, 1);
  } while (checked < 0 && errno == EINTR);
  close(exec_check[0]);
  run.started = checked != 1;

  // The caller's terminal carries bytes unchanged while sz runs, as sz would have set it itself.
  termios original {};
  const bool terminal = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &original) == 0;
  if (terminal) {
    termios raw = original;
    cfmakeraw(&raw);
    tcsetattr(STDIN_FILENO, TCSADRAIN, &raw);
  }
  const int stdin_flags = fcntl(STDIN_FILENO, F_GETFL);
  const int stdout_flags = fcntl(STDOUT_FILENO, F_GETFL);
  SetNonBlocking(STDIN_FILENO);
  SetNonBlocking(STDOUT_FILENO);
  SetNonBlocking(to_sz[1]);
  SetNonBlocking(from_sz[0]);
  SetNonBlocking(report[0]);

  Flow up;  // the receiver's answers, to sz
  up.from = STDIN_FILENO;
  up.to = to_sz[1];
  Flow down;  // sz's protocol bytes, to the caller
  down.from = from_sz[0];
  down.to = STDOUT_FILENO;
  bool report_ended = false;
  bool exited = false;
  bool line_gone = false;  // nothing can be written to the caller any more
  long long last_traffic = NowMs();
  long long line_ended_at = -1;
  long long stop_asked_at = -1;
  XmodemWatch watch_blocks;
  auto ask_to_stop = [&](bool hang_up) {
    if (stop_asked_at >= 0 || exited) return;
    (hang_up ? run.hung_up : run.stalled) = true;
    kill(pid, SIGHUP);
    stop_asked_at = NowMs();
  };

  while (!(exited && down.ended && report_ended && (down.pending.empty() || line_gone))) {
    if (!exited && waitpid(pid, &run.wait_status, WNOHANG) == pid) exited = true;
    const long long now = NowMs();
    if (!exited && stop_asked_at >= 0 && now - stop_asked_at > kGraceMs) kill(pid, SIGKILL);
    if (now - last_traffic > static_cast<long long>(stall_seconds) * 1000) ask_to_stop(false);
    if (xmodem && watch_blocks.eot_sent && now - last_traffic > kQuietAfterEotMs) ask_to_stop(false);
    if (up.ended && up.pending.empty() && up.to >= 0) {
      // The receiver's side has ended: sz gets the end of its input, and a moment to finish.
      close(up.to);
      up.to = -1;
      line_ended_at = now;
    }
    if (line_ended_at >= 0 && now - line_ended_at > kGraceMs) ask_to_stop(true);

    pollfd fds[6];
    int count = 0;
    auto watch = [&](bool wanted, int fd, short events) {
      if (!wanted) return -1;
      fds[count] = pollfd{fd, events, 0};
      return count++;
    };
    const int signal_index = watch(true, signal_pipe[0], POLLIN);
    const int up_in = watch(!up.ended && up.pending.size() < kMostPending, up.from, POLLIN);
    const int up_out = watch(!up.pending.empty() && up.to >= 0, up.to, POLLOUT);
    const int down_in = watch(!down.ended && down.pending.size() < kMostPending, down.from, POLLIN);
    const int down_out = watch(!down.pending.empty() && !line_gone, down.to, POLLOUT);
    const int report_in = watch(!report_ended, report[0], POLLIN);
    // sz's end and the stall rule are looked at every tenth of a second.
    const int ready = poll(fds, static_cast<nfds_t>(count), 100);
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    auto fired = [&](int index, short events) {
      return index >= 0 && (fds[index].revents & (events | POLLHUP | POLLERR | POLLNVAL)) != 0;
    };
    if (fired(signal_index, POLLIN)) {
      char drain[16];
      while (read(signal_pipe[0], drain, sizeof drain) > 0) {
      }
      ask_to_stop(true);
    }
    if (fired(up_in, POLLIN)) {
      const std::size_t before = up.pending.size();
      if (Pull(up)) {
        last_traffic = NowMs();
        watch_blocks.FromReceiver(up.pending.data() + before, up.pending.size() - before);
      }
    }
    if (fired(down_in, POLLIN)) {
      const std::size_t before = down.pending.size();
      if (Pull(down)) {
        last_traffic = NowMs();
        watch_blocks.FromSender(down.pending.data() + before, down.pending.size() - before);
      }
    }
    if (line_gone) down.pending.clear();  // nobody to give it to
    if (fired(up_out, POLLOUT) && !Push(up)) {
      up.pending.clear();  // sz no longer reads
    }
    if (fired(down_out, POLLOUT) && !Push(down)) {
      line_gone = true;  // the caller's line is gone
      up.ended = true;
    }
    if (fired(report_in, POLLIN)) {
      char buffer[4096];
      const ssize_t got = read(report[0], buffer, sizeof buffer);
      if (got > 0) {
        run.report.append(buffer, static_cast<std::size_t>(got));
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        report_ended = true;
      }
    }
  }
  if (!exited) {
    kill(pid, SIGKILL);
    while (waitpid(pid, &run.wait_status, 0) < 0 && errno == EINTR) {
    }
  }
  if (line_ended_at >= 0) run.hung_up = true;  // sz saw the end of its input from us
  run.xmodem_ended_after_eot =
      xmodem && watch_blocks.eot_sent && (stop_asked_at >= 0 || line_ended_at >= 0);

  fcntl(STDOUT_FILENO, F_SETFL, stdout_flags);
  fcntl(STDIN_FILENO, F_SETFL, stdin_flags);
  if (terminal) tcsetattr(STDIN_FILENO, TCSADRAIN, &original);
  if (up.to >= 0) close(up.to);
  for (int fd : {from_sz[0], report[0], signal_pipe[0], signal_pipe[1]}) close(fd);
  signal_pipe[0] = signal_pipe[1] = -1;
  sigaction(SIGHUP, &old_hup, nullptr);
  sigaction(SIGTERM, &old_term, nullptr);
  sigaction(SIGPIPE, &old_pipe, nullptr);
  return run;
}

}  // namespace dsz
