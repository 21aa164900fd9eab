#include "platform/relay.h"

#include <libtelnet.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

extern char** environ;

namespace platform {
namespace {

constexpr unsigned short kColumns = 80, kRows = 25;
// After the caller has gone, how long the program has to close in order before it is ended.
constexpr int kCloseSeconds = 60;
// After the program has ended, how long output still coming from the pty is waited for.
constexpr int kDrainMilliseconds = 2000;

volatile sig_atomic_t g_hang_up = 0;
int g_wake_pipe[2] = {-1, -1};

void OnHangUpSignal(int) {
  g_hang_up = 1;
  if (g_wake_pipe[1] >= 0) {
    const char byte = 1;
    [[maybe_unused]] ssize_t ignored = write(g_wake_pipe[1], &byte, 1);
  }
}

// Caught (not ignored) while the program runs, so that the program starts with its own defaults.
struct HangUpSignals {
  struct sigaction old_hup {}, old_term {};
  HangUpSignals() {
    g_hang_up = 0;
    struct sigaction action {};
    action.sa_handler = OnHangUpSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGHUP, &action, &old_hup);
    sigaction(SIGTERM, &action, &old_term);
  }
  ~HangUpSignals() {
    sigaction(SIGHUP, &old_hup, nullptr);
    sigaction(SIGTERM, &old_term, nullptr);
  }
};

std::vector<char*> Pointers(const std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (const std::string& t : texts) out.push_back(const_cast<char*>(t.c_str()));
  out.push_back(nullptr);
  return out;
}

// In the child: everything above standard error is closed, then the program is started. Only
// async-signal-safe calls from here on.
[[noreturn]] void StartInChild(const ProgramStart& start, char** argv, char** envp, int report_fd) {
  if (!start.directory.empty() && chdir(start.directory.c_str()) != 0) {
    const int err = errno;
    [[maybe_unused]] ssize_t ignored = write(report_fd, &err, sizeof err);
    _exit(127);
  }
  for (int fd = 3; fd < 1024; ++fd)
    if (fd != report_fd) close(fd);
  execve(start.program.c_str(), argv, envp);
  const int err = errno;
  [[maybe_unused]] ssize_t ignored = write(report_fd, &err, sizeof err);
  _exit(127);
}

// Forks; the child prepares its standard descriptors with `prepare` and starts the program. The
// parent learns through a close-on-exec pipe whether the start failed.
template <typename Prepare>
pid_t Spawn(const ProgramStart& start, Prepare prepare, std::string& error) {
  std::vector<std::string> argv_texts{start.program};
  argv_texts.insert(argv_texts.end(), start.arguments.begin(), start.arguments.end());
  std::vector<char*> argv = Pointers(argv_texts);
  std::vector<char*> envp = Pointers(start.environment);
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    error = std::string("pipe: ") + std::strerror(errno);
    return -1;
  }
  const pid_t pid = fork();
  if (pid < 0) {
    error = std::string("fork: ") + std::strerror(errno);
    close(report[0]);
    close(report[1]);
    return -1;
  }
  if (pid == 0) {
    close(report[0]);
    signal(SIGPIPE, SIG_DFL);
    prepare();
    StartInChild(start, argv.data(), envp.data(), report[1]);
  }
  close(report[1]);
  int err = 0;
  ssize_t got;
  do got = read(report[0], &err, sizeof err);
  while (got < 0 && errno == EINTR);
  close(report[0]);
  if (got == static_cast<ssize_t>(sizeof err)) {
    error = start.program + ": " + std::strerror(err);
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return -1;
  }
  return pid;
}

int ExitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;
}

// Waits for the child; with a deadline (seconds from now, 0 = none) its process group is sent
// SIGTERM once the deadline passes, and SIGKILL 5 seconds later.
int WaitFor(pid_t pid, int deadline_seconds) {
  const std::time_t end = deadline_seconds > 0 ? std::time(nullptr) + deadline_seconds : 0;
  int stage = 0;
  for (;;) {
    int status = 0;
    const pid_t got = waitpid(pid, &status, deadline_seconds > 0 ? WNOHANG : 0);
    if (got == pid) return ExitCodeOf(status);
    if (got < 0 && errno != EINTR) return 1;
    if (deadline_seconds > 0 && got == 0) {
      if (std::time(nullptr) >= end + stage * 5) {
        kill(-pid, stage == 0 ? SIGTERM : SIGKILL);
        kill(pid, stage == 0 ? SIGTERM : SIGKILL);
        stage = stage == 0 ? 1 : stage + 1;
      }
      struct timespec pause {0, 50 * 1000 * 1000};
      nanosleep(&pause, nullptr);
    }
  }
}

// The telnet side of the relay.
struct Relay {
  int sock = -1;
  int master = -1;
  std::string to_socket;
  std::string to_pty;
  bool socket_gone = false;
};

void OnTelnetEvent(telnet_t*, telnet_event_t* event, void* data) {
  Relay& relay = *static_cast<Relay*>(data);
  switch (event->type) {
    case TELNET_EV_DATA:
      relay.to_pty.append(event->data.buffer, event->data.size);
      break;
    case TELNET_EV_SEND:
      relay.to_socket.append(event->data.buffer, event->data.size);
      break;
    case TELNET_EV_ERROR:
      relay.socket_gone = true;
      break;
    default:
      break;  // negotiation is answered by libtelnet from the table of options
  }
}

// Options this end offers and accepts: it echoes and suppresses go-ahead itself, and both
// directions run in binary mode, so 8-bit text and file transfers pass unchanged.
const telnet_telopt_t kOptions[] = {
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {-1, 0, 0},
};

// Writes what it can of `pending` to fd without blocking; false when the peer is gone.
bool Flush(int fd, std::string& pending, bool is_socket) {
  while (!pending.empty()) {
    const ssize_t n = is_socket ? send(fd, pending.data(), pending.size(), MSG_NOSIGNAL | MSG_DONTWAIT)
                                : write(fd, pending.data(), pending.size());
    if (n > 0) {
      pending.erase(0, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    return false;
  }
  return true;
}

void SetNonBlocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

ProgramEnd RunTelnet(const ProgramStart& start, int sock) {
  ProgramEnd end;
  int master = -1, slave = -1;
  struct winsize size {};
  size.ws_col = kColumns;
  size.ws_row = kRows;
  if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) {
    end.error = std::string("openpty: ") + std::strerror(errno);
    return end;
  }
  fcntl(master, F_SETFD, FD_CLOEXEC);
  if (pipe2(g_wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    end.error = std::string("pipe: ") + std::strerror(errno);
    close(master);
    close(slave);
    return end;
  }
  HangUpSignals signals;
  const pid_t pid = Spawn(start, [&] {
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    dup2(slave, 0);
    dup2(slave, 1);
    if (slave > 2) close(slave);
  }, end.error);
  close(slave);
  if (pid < 0) {
    close(master);
    close(g_wake_pipe[0]);
    close(g_wake_pipe[1]);
    g_wake_pipe[0] = g_wake_pipe[1] = -1;
    return end;
  }
  end.started = true;

  Relay relay;
  relay.sock = sock;
  relay.master = master;
  SetNonBlocking(sock);
  SetNonBlocking(master);
  telnet_t* telnet = telnet_init(kOptions, OnTelnetEvent, 0, &relay);
  telnet_negotiate(telnet, TELNET_WILL, TELNET_TELOPT_BINARY);
  telnet_negotiate(telnet, TELNET_DO, TELNET_TELOPT_BINARY);
  telnet_negotiate(telnet, TELNET_WILL, TELNET_TELOPT_ECHO);
  telnet_negotiate(telnet, TELNET_WILL, TELNET_TELOPT_SGA);
  telnet_negotiate(telnet, TELNET_DO, TELNET_TELOPT_SGA);

  bool program_gone = false;   // the pty gave EIO: nothing holds the terminal any more
  bool child_reaped = false;
  int status_code = 0;
  std::time_t drain_until = 0;
  char buffer[8192];
  while (!relay.socket_gone && !g_hang_up) {
    if (!child_reaped) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        child_reaped = true;
        status_code = ExitCodeOf(status);
        drain_until = std::time(nullptr) + (kDrainMilliseconds + 999) / 1000;
      }
    }
    if (program_gone && relay.to_socket.empty()) break;
    if (child_reaped && std::time(nullptr) > drain_until) break;
    struct pollfd fds[3] = {};
    // Each side is read only while what it sends the other has mostly gone out; a side with
    // nothing to read or write is left out, so that its hang-up cannot wake the loop again and
    // again (it is seen once that side is read or written).
    fds[0].events = static_cast<short>((relay.to_pty.size() < sizeof buffer ? POLLIN : 0) |
                                       (relay.to_socket.empty() ? 0 : POLLOUT));
    fds[0].fd = fds[0].events != 0 ? sock : -1;
    fds[1].events = static_cast<short>((relay.to_socket.size() < sizeof buffer ? POLLIN : 0) |
                                       (relay.to_pty.empty() ? 0 : POLLOUT));
    fds[1].fd = !program_gone && fds[1].events != 0 ? master : -1;
    fds[2].fd = g_wake_pipe[0];
    fds[2].events = POLLIN;
    // The child's end is not a descriptor: look again at least every 100 ms.
    const int ready = poll(fds, 3, 100);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR) && relay.to_pty.size() < sizeof buffer) {
      const ssize_t n = recv(sock, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0) {
        telnet_recv(telnet, buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        relay.socket_gone = true;
      }
    }
    if (!program_gone && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) &&
        relay.to_socket.size() < sizeof buffer) {
      const ssize_t n = read(master, buffer, sizeof buffer);
      if (n > 0) {
        telnet_send(telnet, buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        program_gone = true;  // EIO: every holder of the terminal has closed it
      }
    }
    if (!program_gone && !Flush(master, relay.to_pty, false)) program_gone = true;
    if (!Flush(sock, relay.to_socket, true)) relay.socket_gone = true;
  }
  telnet_free(telnet);

  int exit_code;
  if (child_reaped) {
    exit_code = status_code;
  } else {
    // The caller has gone (or the host hung up): the pty hangs up, and the program closes in order.
    close(master);
    master = -1;
    exit_code = WaitFor(pid, kCloseSeconds);
  }
  if (master >= 0) close(master);
  shutdown(sock, SHUT_RDWR);
  close(g_wake_pipe[0]);
  close(g_wake_pipe[1]);
  g_wake_pipe[0] = g_wake_pipe[1] = -1;
  end.exit_code = exit_code;
  return end;
}

}  // namespace

DescriptorKind KindOfDescriptor(int fd) {
  struct stat info {};
  if (fd < 0 || fstat(fd, &info) != 0) return DescriptorKind::kClosed;
  if (S_ISSOCK(info.st_mode)) return DescriptorKind::kSocket;
  if (isatty(fd)) return DescriptorKind::kTerminal;
  return DescriptorKind::kOther;
}

ProgramEnd RunForCaller(const ProgramStart& start, CallerLine line, int fd) {
  if (line == CallerLine::kTelnet) return RunTelnet(start, fd);
  ProgramEnd end;
  HangUpSignals signals;
  const pid_t pid = Spawn(start, [&] {
    if (line == CallerLine::kTerminal) {
      dup2(fd, 0);
      dup2(fd, 1);
    }
  }, end.error);
  if (pid < 0) return end;
  end.started = true;
  end.exit_code = WaitFor(pid, 0);
  return end;
}

std::vector<std::string> CurrentEnvironment() {
  std::vector<std::string> out;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) out.emplace_back(*e);
  return out;
}

std::string OwnExecutableDirectory() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return {};
  std::string text(path, static_cast<std::size_t>(n));
  const std::size_t slash = text.rfind('/');
  return slash == std::string::npos ? std::string() : text.substr(0, slash == 0 ? 1 : slash);
}

}  // namespace platform
