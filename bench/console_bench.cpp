// The console's load on the machine: an idle line editor must use almost no processor, and a key
// typed into the terminal must come back on the screen at once.
//
// Both run the console probe (build/console_probe) in a pty of 80 x 25, as a caller's terminal
// would. Figures are reported as ratios to a reference measured in the same run:
//   IdleLineEditor: the probe's processor time over the wall time of 10 s waiting in the line
//     editor (the target is below 0.01, one percent of one core);
//   EchoLatency: the median time from a key written to the pty until its echo is read, and its
//     ratio to the same round trip through the pty's own line discipline (`cat` in cooked mode,
//     where the kernel echoes); the target is a median below 2 ms.
#include <benchmark/benchmark.h>

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string ProbePath() {
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "console_probe";
  self[n] = '\0';
  std::string dir(self);
  dir.resize(dir.rfind('/'));
  return dir + "/console_probe";
}

struct Child {
  pid_t pid = -1;
  int master = -1;
};

Child Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  winsize size{};
  size.ws_row = 25;
  size.ws_col = 80;
  Child child;
  child.pid = forkpty(&child.master, nullptr, nullptr, &size);
  if (child.pid == 0) {
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  return child;
}

void Stop(Child& child) {
  if (child.master >= 0) close(child.master);
  if (child.pid > 0) {
    kill(child.pid, SIGHUP);
    int status = 0;
    waitpid(child.pid, &status, 0);
  }
  child = Child{};
}

// Reads until `what` has arrived (or the timeout); everything read is returned.
std::string ReadUntil(int fd, const std::string& what, int timeout_ms) {
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (got.find(what) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd entry{fd, POLLIN, 0};
    if (poll(&entry, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return got;
}

void Drain(int fd, int quiet_ms) {
  for (;;) {
    pollfd entry{fd, POLLIN, 0};
    if (poll(&entry, 1, quiet_ms) <= 0) return;
    char buffer[4096];
    if (read(fd, buffer, sizeof buffer) <= 0) return;
  }
}

// The time the process has run on a processor: from the scheduler's statistics in nanoseconds
// where the kernel keeps them, otherwise from the clock-tick counts of /proc/PID/stat.
double ProcessorSeconds(pid_t pid) {
  std::ifstream schedstat("/proc/" + std::to_string(pid) + "/schedstat");
  double on_cpu_ns = 0;
  if (schedstat >> on_cpu_ns && on_cpu_ns > 0) return on_cpu_ns / 1e9;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::atol(field.c_str());
    if (i == 15) stime = std::atol(field.c_str());
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

const std::vector<std::string> kProbeEnv = {"ORVANE_CHARSET=utf8", "LANG=C.UTF-8", "TERM=xterm"};

void IdleLineEditor(benchmark::State& state) {
  const double wait_seconds = 10.0;
  for (auto _ : state) {
    std::vector<std::string> env = kProbeEnv;
    env.push_back("PROBE_IDLE=1");
    Child probe = Spawn({ProbePath()}, env);
    if (ReadUntil(probe.master, "Name:", 5000).find("Name:") == std::string::npos) {
      state.SkipWithError("the probe did not start");
      Stop(probe);
      return;
    }
    Drain(probe.master, 100);
    const double before = ProcessorSeconds(probe.pid);
    const auto start = std::chrono::steady_clock::now();
    Drain(probe.master, static_cast<int>(wait_seconds * 1000));  // nothing comes: the editor idles
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double used = ProcessorSeconds(probe.pid) - before;
    state.SetIterationTime(wall);
    state.counters["cpu_over_wall"] = used / wall;
    state.counters["cpu_ms"] = used * 1000.0;
    state.counters["target_ratio"] = 0.01;
    Stop(probe);
  }
}

// The median time from writing `key` to reading `echo`, over `rounds` keys; after each key,
// `undo` is written and its answer drained, so that the field never fills.
double MedianEchoMs(int master, const std::string& key, const std::string& echo, const std::string& undo,
                    int rounds) {
  std::vector<double> samples;
  for (int i = 0; i < rounds; ++i) {
    const auto start = std::chrono::steady_clock::now();
    if (write(master, key.data(), key.size()) != static_cast<ssize_t>(key.size())) break;
    const std::string got = ReadUntil(master, echo, 2000);
    const auto end = std::chrono::steady_clock::now();
    if (got.find(echo) == std::string::npos) break;
    samples.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    if (!undo.empty()) {
      if (write(master, undo.data(), undo.size()) < 0) break;
      Drain(master, 30);
    }
  }
  if (samples.empty()) return -1;
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

void EchoLatency(benchmark::State& state) {
  const int rounds = 200;
  for (auto _ : state) {
    // The reference: the kernel's own echo in a cooked pty.
    Child cat = Spawn({"cat"}, {});
    Drain(cat.master, 200);
    const double reference = MedianEchoMs(cat.master, "q", "q", "", rounds);
    Stop(cat);

    Child probe = Spawn({ProbePath()}, kProbeEnv);
    ReadUntil(probe.master, "Name:", 5000);
    Drain(probe.master, 200);
    // The editor capitalises the first letter of a word: "q" comes back as "Q".
    const double median = MedianEchoMs(probe.master, "q", "Q", "\x7f", rounds);
    Stop(probe);
    if (median < 0 || reference < 0) {
      state.SkipWithError("no echo");
      return;
    }
    state.SetIterationTime(median / 1000.0);
    state.counters["echo_median_ms"] = median;
    state.counters["kernel_echo_median_ms"] = reference;
    state.counters["ratio_to_kernel_echo"] = median / reference;
    state.counters["target_ms"] = 2.0;
  }
}

BENCHMARK(IdleLineEditor)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(EchoLatency)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
