// What a caller waits for and what a node costs, measured through the built door.
//
// Every benchmark starts build/orvane in a pty of 80 x 25 with the host's resident interface
// (ORVANE_HOST=1), on a host made with the host-data builder's library in the temporary directory,
// types as a caller would and reads the door's output until the text the caller waits for comes.
// Each figure stands beside a reference measured in the same run, their rounds taking turns. Each
// gives the best of its rounds (`ratio`: best against best) and, for the searches and extractions,
// the middle one (`median_ratio`: median against median), which moves less between runs:
//
//   SearchNowhere/N   a name that no area holds, over N areas of 100 files each (areas and files
//                     inserted in random order), from the Enter to the "No Match" line; the
//                     reference opens each area data file once, reads its header and closes it.
//   ChainLastFile     the last file of one area of 1,000,000 files inserted in sorted order (a
//                     tree as high as it has entries), from the Enter to the answer about the
//                     file; the reference reads that area data file once, 64 KiB at a time.
//   Extract/N         a zip of N members (10, or 100 directories of 100), from the Yes to the
//                     extraction until the listing's first page stands, the best of the visit's
//                     rounds and its first round apart; the reference runs `unzip -qq -n ARCHIVE`
//                     in a fresh directory.
//   ViewerPages       a 50 MB member of lines and a 50 MB member with no line end: the door's
//                     processor time per page (from the scheduler's statistics) and the wall time
//                     from a key at More? to the next More?; the first page of each from the Enter
//                     after its name.
//   VisitPeakMemory   the door's VmHWM after a whole visit (a search, an extraction, the listing,
//                     a member typed, the clean-up), beside a minimal C++ program's.
//   IdleDoors         200 doors waiting at the file prompt: their processor time over 30 s and
//                     their total PSS, beside 200 minimal C++ programs' PSS.
//
//   build/door_bench                      (about 3 minutes; 600 MB of fixtures, removed at the end)
//   build/door_bench --benchmark_filter=SearchNowhere
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tools/hostbuild/hostbuild.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

fs::path SourceDir() { return fs::path(__FILE__).parent_path().parent_path(); }

fs::path BuildDir() {
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return ".";
  self[n] = '\0';
  return fs::path(self).parent_path();
}

fs::path BenchRoot() {
  static const fs::path root = fs::temp_directory_path() / ("orvane-door-bench." + std::to_string(getpid()));
  return root;
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "door_bench: %s\n", what.c_str());
  fs::remove_all(BenchRoot());
  std::exit(1);
}

// ---------------------------------------------------------------------------------------------
// Programs in a pty.

struct Pty {
  pid_t pid = -1;
  int master = -1;
  std::string pending;  // read but not yet matched
};

Pty Spawn(const std::vector<std::string>& argv, const fs::path& cwd, const std::vector<std::string>& env) {
  winsize size{};
  size.ws_row = 25;
  size.ws_col = 80;
  Pty p;
  p.pid = forkpty(&p.master, nullptr, nullptr, &size);
  if (p.pid < 0) Fail("forkpty failed");
  if (p.pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(126);
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  fcntl(p.master, F_SETFL, fcntl(p.master, F_GETFL) | O_NONBLOCK);
  return p;
}

// Reads whatever is there now, without waiting.
void ReadAvailable(Pty& p) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(p.master, buffer, sizeof buffer);
    if (n <= 0) return;
    p.pending.append(buffer, static_cast<std::size_t>(n));
  }
}

// Where `what` is in `text` from `from` on, letters of either case matching when `any_case`.
std::size_t Find(const std::string& text, const std::string& what, std::size_t from, bool any_case) {
  if (!any_case) return text.find(what, from);
  const auto at = std::search(text.begin() + static_cast<std::ptrdiff_t>(std::min(from, text.size())), text.end(),
                              what.begin(), what.end(), [](unsigned char a, unsigned char b) { return std::tolower(a) == std::tolower(b); });
  return at == text.end() ? std::string::npos : static_cast<std::size_t>(at - text.begin());
}

// Reads until `what` has come; what came up to it is dropped. False after the timeout.
bool Expect(Pty& p, const std::string& what, int timeout_ms = 60000, bool any_case = false) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  std::size_t from = 0;
  for (;;) {
    const std::size_t at = Find(p.pending, what, from, any_case);
    if (at != std::string::npos) {
      p.pending.erase(0, at + what.size());
      return true;
    }
    from = p.pending.size() >= what.size() ? p.pending.size() - what.size() + 1 : 0;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      // What came instead, for the failure's message.
      std::string shown;
      for (char c : p.pending.substr(p.pending.size() > 400 ? p.pending.size() - 400 : 0)) {
        shown += (c >= 32 && c < 127) ? std::string(1, c) : "\\x" + std::to_string(static_cast<unsigned char>(c));
      }
      std::fprintf(stderr, "door_bench: waited for \"%s\", got: %s\n", what.c_str(), shown.c_str());
      return false;
    }
    pollfd entry{p.master, POLLIN, 0};
    if (poll(&entry, 1, static_cast<int>(left.count())) <= 0) continue;
    const std::size_t before = p.pending.size();
    ReadAvailable(p);
    if (p.pending.size() == before && (entry.revents & (POLLHUP | POLLERR)) != 0) return false;
  }
}

void Send(Pty& p, const std::string& keys) {
  if (write(p.master, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) Fail("write to pty failed");
}

// Waits until nothing has come for `quiet_ms`, then forgets what came.
void Settle(Pty& p, int quiet_ms = 50) {
  for (;;) {
    pollfd entry{p.master, POLLIN, 0};
    if (poll(&entry, 1, quiet_ms) <= 0) break;
    const std::size_t before = p.pending.size();
    ReadAvailable(p);
    if (p.pending.size() == before) break;
  }
  p.pending.clear();
}

void Stop(Pty& p) {
  if (p.master >= 0) close(p.master);
  if (p.pid > 0) {
    kill(p.pid, SIGHUP);
    int status = 0;
    waitpid(p.pid, &status, 0);
  }
  p = Pty{};
}

// Processor time of the process so far, from the scheduler's statistics (nanoseconds).
double ProcessorMs(pid_t pid) {
  std::ifstream schedstat("/proc/" + std::to_string(pid) + "/schedstat");
  double on_cpu_ns = 0;
  schedstat >> on_cpu_ns;
  return on_cpu_ns / 1e6;
}

// A "Name: value kB" field of /proc/PID/status or smaps_rollup, in kB.
double ProcField(pid_t pid, const char* file, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, field.size(), field) == 0 && line.size() > field.size() && line[field.size()] == ':') {
      return std::atof(line.c_str() + field.size() + 1);
    }
  }
  return -1;
}

// Runs a program to its end outside any pty, started as the door starts its programs (a spawn,
// which copies nothing of this process's memory); the wall time in ms.
double RunMs(const std::vector<std::string>& argv, const fs::path& cwd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  for (int fd : {0, 1, 2}) posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDWR, 0);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const auto start = Clock::now();
  pid_t pid = -1;
  const int error = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) Fail(argv[0] + " cannot be started");
  int status = 0;
  waitpid(pid, &status, 0);
  const double ms = Ms(Clock::now() - start);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) Fail(argv[0] + " failed");
  return ms;
}

double Best(const std::vector<double>& samples) {
  return samples.empty() ? 0 : *std::min_element(samples.begin(), samples.end());
}

// The middle of the samples (the mean of the two middle ones when they are even in number).
double Median(std::vector<double> samples) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  const std::size_t half = samples.size() / 2;
  return samples.size() % 2 == 1 ? samples[half] : (samples[half - 1] + samples[half]) / 2;
}

void Shell(const std::string& command) {
  if (std::system(command.c_str()) != 0) Fail("failed: " + command);
}

// ---------------------------------------------------------------------------------------------
// Hosts. Drive C: is the host's root: C:\DATA\ holds USER.SL2 and FILEDIR.SL2, C:\DATA\AREAS\ the
// area data files, C:\FILES\<AREA>\ the archives; the door runs in a node directory below it.

struct Host {
  fs::path root;
  fs::path node;
  std::vector<fs::path> area_files;
};

hostbuild::Description BaseDescription(const fs::path& root, const std::string& current_area) {
  hostbuild::Description d;
  d.drives['C'] = root.string();
  d.config.data_path = "C:\\DATA\\";
  d.config.caller = 1;
  d.config.current_area = current_area;
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  d.config.start_hour = static_cast<std::uint8_t>(utc.tm_hour);
  d.config.start_minute = static_cast<std::uint8_t>(utc.tm_min);
  d.config.allowed_minutes = 240;
  d.config.remote = 1;
  d.config.colour = 1;
  hostbuild::UserSpec user;
  user.number = 1;
  user.name = "ROBIN CALLER";
  user.level = 20;
  user.file_level = 10;
  d.users.push_back(user);
  return d;
}

hostbuild::AreaSpec Area(const std::string& name) {
  hostbuild::AreaSpec area;
  area.name = name;
  area.data_path = "C:\\DATA\\AREAS\\";
  area.file_path = "C:\\FILES\\" + name + "\\";
  return area;
}

Host WriteHost(const std::string& name, const hostbuild::Description& d) {
  Host host;
  host.root = BenchRoot() / name;
  host.node = host.root / "NODE1";
  std::string error;
  if (!hostbuild::WriteHostData(d, host.node.string(), error)) Fail("hostbuild: " + error);
  fs::copy_file(SourceDir() / "archive.cfg", host.node / "archive.cfg");
  for (const auto& area : d.areas) host.area_files.push_back(host.root / "DATA" / "AREAS" / (area.name + ".SL2"));
  return host;
}

std::string FileName(int i) {
  char name[16];
  std::snprintf(name, sizeof name, "F%07d.ZIP", i);
  return name;
}

const Host& ManyAreas(int areas) {
  static std::vector<std::pair<int, Host>> made;
  for (const auto& [count, host] : made) {
    if (count == areas) return host;
  }
  std::mt19937 random(4711);
  std::vector<int> order(static_cast<std::size_t>(areas));
  for (int i = 0; i < areas; ++i) order[static_cast<std::size_t>(i)] = i;
  std::shuffle(order.begin(), order.end(), random);
  hostbuild::Description d = BaseDescription(BenchRoot() / ("areas" + std::to_string(areas)), "A00000");
  for (int a : order) {
    char name[16];
    std::snprintf(name, sizeof name, "A%05d", a);
    hostbuild::AreaSpec area = Area(name);
    std::vector<int> files(100);
    for (int i = 0; i < 100; ++i) files[static_cast<std::size_t>(i)] = a * 100 + i;
    std::shuffle(files.begin(), files.end(), random);
    for (int i : files) {
      hostbuild::FileSpec f;
      f.name = FileName(i);
      area.files.push_back(std::move(f));
    }
    d.areas.push_back(std::move(area));
  }
  made.emplace_back(areas, WriteHost("areas" + std::to_string(areas), d));
  return made.back().second;
}

const Host& Chain() {
  static const Host host = [] {
    hostbuild::Description d = BaseDescription(BenchRoot() / "chain", "CHAIN");
    hostbuild::AreaSpec area = Area("CHAIN");
    area.files.resize(1000000);
    for (int i = 0; i < 1000000; ++i) area.files[static_cast<std::size_t>(i)].name = FileName(i);
    d.areas.push_back(std::move(area));
    return WriteHost("chain", d);
  }();
  return host;
}

// One area, ZIPS, holding T10.ZIP (10 text members), T10000.ZIP (100 directories of 100) and
// BIG.ZIP (BIG.TXT, 50 MB of lines of 72 characters; FLAT.TXT, 50 MB with no line end).
const Host& Archives() {
  static const Host host = [] {
    hostbuild::Description d = BaseDescription(BenchRoot() / "archives", "ZIPS");
    hostbuild::AreaSpec area = Area("ZIPS");
    for (const char* name : {"T10.ZIP", "T10000.ZIP", "BIG.ZIP"}) {
      hostbuild::FileSpec f;
      f.name = name;
      area.files.push_back(f);
    }
    d.areas.push_back(std::move(area));
    Host h = WriteHost("archives", d);
    const fs::path files = h.root / "FILES" / "ZIPS";
    const fs::path members = h.root / "members";
    fs::create_directories(files);
    fs::create_directories(members / "t10");
    for (int i = 1; i <= 10; ++i) {
      std::ofstream text(members / "t10" / ("FILE" + std::to_string(10 + i) + ".TXT"));
      for (int line = 0; line < 40; ++line) text << "Line " << line << " of a small member of the archive.\r\n";
    }
    for (int dir = 0; dir < 100; ++dir) {
      const fs::path sub = members / "t10000" / ("DIR" + std::to_string(dir));
      fs::create_directories(sub);
      for (int i = 0; i < 100; ++i) std::ofstream(sub / ("M" + std::to_string(i) + ".TXT")) << "member " << i << "\r\n";
    }
    fs::create_directories(members / "big");
    {
      std::ofstream big(members / "big" / "BIG.TXT", std::ios::binary);
      std::string line(70, ' ');
      for (int i = 0; i < 50 * 1000 * 1000 / 72; ++i) {
        std::snprintf(line.data(), line.size(), "%09d The quick brown fox jumps over the lazy dog, line after line", i);
        line.back() = '.';
        big << line << "\r\n";
      }
      std::ofstream flat(members / "big" / "FLAT.TXT", std::ios::binary);
      const std::string block(1 << 16, 'x');
      for (int i = 0; i < 50 * 1000 * 1000 / (1 << 16); ++i) flat << block;
    }
    const std::string zip = "zip -q -r ";
    Shell("cd '" + (members / "t10").string() + "' && " + zip + "'" + (files / "T10.ZIP").string() + "' .");
    Shell("cd '" + (members / "t10000").string() + "' && " + zip + "'" + (files / "T10000.ZIP").string() + "' .");
    Shell("cd '" + (members / "big").string() + "' && " + zip + "'" + (files / "BIG.ZIP").string() + "' .");
    return h;
  }();
  return host;
}

std::vector<std::string> DoorEnv(const Host& host) {
  return {"TERM=xterm", "LANG=C.UTF-8", "LC_ALL=C.UTF-8", "TZ=UTC", "ORVANE_CHARSET=utf8", "ORVANE_HOST=1",
          "ORVANE_DRIVES=C=" + host.root.string()};
}

constexpr const char* kFilePrompt = "Enter Filename:";

Pty StartDoor(const Host& host, const fs::path& node) {
  Pty door = Spawn({(BuildDir() / "orvane").string()}, node, DoorEnv(host));
  if (!Expect(door, kFilePrompt, 20000)) Fail("the door did not come to the file prompt");
  Settle(door);
  return door;
}

// Opens the named archive of the current area and answers Yes to the extraction; the time from
// that Yes until `shown` has come.
double OpenArchive(Pty& door, const std::string& name, const std::string& shown) {
  Send(door, name + "\r");
  if (!Expect(door, "Continue With Extraction?")) Fail("no extraction question for " + name);
  Settle(door);
  const auto start = Clock::now();
  Send(door, "y");
  if (!Expect(door, shown)) Fail("no listing of " + name);
  return Ms(Clock::now() - start);
}

// Types a name at the file prompt, as a caller would, and waits until its echo has come and the
// door is quiet: what a caller waits for starts at the Enter. The door echoes a name in its own
// letter case.
void TypeName(Pty& door, const std::string& name) {
  Send(door, name);
  if (!Expect(door, name, 60000, true)) Fail("no echo of " + name);
  Settle(door);
}

void LeaveArchive(Pty& door) {
  Settle(door);
  Send(door, "q");
  if (!Expect(door, kFilePrompt)) Fail("no file prompt after the archive");
  Settle(door);
}

// ---------------------------------------------------------------------------------------------

void SearchNowhere(benchmark::State& state) {
  const int areas = static_cast<int>(state.range(0));
  const Host& host = ManyAreas(areas);
  const int rounds = areas >= 10000 ? 7 : 31;
  for (auto _ : state) {
    Pty door = StartDoor(host, host.node);
    std::vector<double> door_rounds, reference_rounds;
    // The door's rounds and the reference's take turns, each after a quiet pause, so that what
    // else the machine does falls on both alike.
    for (int i = 0; i < rounds; ++i) {
      TypeName(door, "NOWHERE.ZIP");
      const auto start = Clock::now();
      Send(door, "\r");
      if (!Expect(door, "found")) Fail("no answer to the search");
      door_rounds.push_back(Ms(Clock::now() - start));
      if (!Expect(door, kFilePrompt)) Fail("no file prompt after the search");
      Settle(door);
      const auto opened = Clock::now();
      for (const fs::path& path : host.area_files) {
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        char header[268];
        if (fd < 0 || pread(fd, header, sizeof header, 0) != sizeof header) Fail("cannot read " + path.string());
        close(fd);
      }
      reference_rounds.push_back(Ms(Clock::now() - opened));
    }
    Stop(door);
    const double best = Best(door_rounds);
    const double reference = Best(reference_rounds);
    state.SetIterationTime(best / 1000);
    state.counters["door_ms"] = best;
    state.counters["open_every_area_ms"] = reference;
    state.counters["ratio"] = best / reference;
    state.counters["door_median_ms"] = Median(door_rounds);
    state.counters["median_ratio"] = Median(door_rounds) / Median(reference_rounds);
    state.counters["door_us_per_area"] = best * 1000 / areas;
  }
}

void ChainLastFile(benchmark::State& state) {
  const Host& host = Chain();
  const int rounds = 5;
  for (auto _ : state) {
    Pty door = StartDoor(host, host.node);
    std::vector<char> buffer(1 << 16);
    std::vector<double> door_rounds, reference_rounds;
    // Turn about, as for the search above.
    for (int i = 0; i < rounds; ++i) {
      TypeName(door, FileName(999999));
      const auto start = Clock::now();
      Send(door, "\r");
      if (!Expect(door, "offline")) Fail("no answer about the last file");
      door_rounds.push_back(Ms(Clock::now() - start));
      if (!Expect(door, kFilePrompt)) Fail("no file prompt after the search");
      Settle(door);
      const auto opened = Clock::now();
      const int fd = open(host.area_files[0].c_str(), O_RDONLY | O_CLOEXEC);
      while (read(fd, buffer.data(), buffer.size()) > 0) {
      }
      close(fd);
      reference_rounds.push_back(Ms(Clock::now() - opened));
    }
    Stop(door);
    const double best = Best(door_rounds);
    const double reference = Best(reference_rounds);
    state.SetIterationTime(best / 1000);
    state.counters["door_ms"] = best;
    state.counters["read_once_ms"] = reference;
    state.counters["ratio"] = best / reference;
    state.counters["median_ratio"] = Median(door_rounds) / Median(reference_rounds);
  }
}

void Extract(benchmark::State& state) {
  const int members = static_cast<int>(state.range(0));
  const Host& host = Archives();
  const std::string name = members == 10 ? "T10.ZIP" : "T10000.ZIP";
  const int rounds = members == 10 ? 31 : 7;
  const fs::path archive = host.root / "FILES" / "ZIPS" / name;
  const fs::path scratch = host.root / "unzip";
  for (auto _ : state) {
    Pty door = StartDoor(host, host.node);
    std::vector<double> door_rounds, reference_rounds;
    for (int i = 0; i < rounds; ++i) {
      // The listing of ten members ends with the menu; a longer one stops at its first More?.
      const double ms = OpenArchive(door, name, members == 10 ? "Help" : "More? (Yes No)");
      door_rounds.push_back(ms);
      if (members != 10) {
        Settle(door);
        Send(door, "n");
        if (!Expect(door, "Help")) Fail("no menu");
      }
      LeaveArchive(door);
      Shell("sync");
      fs::remove_all(scratch);
      fs::create_directories(scratch);
      reference_rounds.push_back(RunMs({"unzip", "-qq", "-n", archive.string()}, scratch));
      fs::remove_all(scratch);
      Shell("sync");
    }
    Stop(door);
    const double best = Best(door_rounds);
    const double reference = Best(reference_rounds);
    state.SetIterationTime(best / 1000);
    state.counters["door_ms"] = best;
    state.counters["door_first_ms"] = door_rounds.front();
    state.counters["unzip_ms"] = reference;
    state.counters["ratio"] = best / reference;
    state.counters["door_median_ms"] = Median(door_rounds);
    state.counters["median_ratio"] = Median(door_rounds) / Median(reference_rounds);
  }
}

struct Pages {
  double first_page_ms = 0;
  double cpu_ms_per_page = 0;
  double wall_ms_per_page = 0;
};

// Types the member from the menu: the first page, then `pages` pages, then No.
Pages TypePages(Pty& door, const std::string& member, int pages) {
  Pages result;
  Send(door, "t");
  if (!Expect(door, "File to View:")) Fail("no member prompt");
  Settle(door);
  const auto start = Clock::now();
  const double cpu_start = ProcessorMs(door.pid);
  Send(door, member + "\r");
  if (!Expect(door, "More? (Yes No)")) Fail("no first page of " + member);
  result.first_page_ms = Ms(Clock::now() - start);
  const double cpu_first = ProcessorMs(door.pid);
  (void)cpu_start;
  Settle(door, 20);
  const auto pages_start = Clock::now();
  const double cpu_before = ProcessorMs(door.pid);
  (void)cpu_first;
  for (int i = 0; i < pages; ++i) {
    Send(door, "y");
    if (!Expect(door, "More? (Yes No)")) Fail("no next page of " + member);
  }
  result.wall_ms_per_page = Ms(Clock::now() - pages_start) / pages;
  result.cpu_ms_per_page = (ProcessorMs(door.pid) - cpu_before) / pages;
  Send(door, "n");
  if (!Expect(door, "Help")) Fail("no menu after " + member);
  return result;
}

void ViewerPages(benchmark::State& state) {
  const Host& host = Archives();
  const int pages = 500;
  for (auto _ : state) {
    Pty door = StartDoor(host, host.node);
    OpenArchive(door, "BIG.ZIP", "Help");
    Settle(door);
    const Pages lines = TypePages(door, "big.txt", pages);
    Settle(door);
    const Pages flat = TypePages(door, "flat.txt", pages);
    LeaveArchive(door);
    Stop(door);
    state.SetIterationTime(lines.cpu_ms_per_page / 1000);
    state.counters["lines_cpu_ms_per_page"] = lines.cpu_ms_per_page;
    state.counters["lines_wall_ms_per_page"] = lines.wall_ms_per_page;
    state.counters["lines_first_page_ms"] = lines.first_page_ms;
    state.counters["flat_cpu_ms_per_page"] = flat.cpu_ms_per_page;
    state.counters["flat_wall_ms_per_page"] = flat.wall_ms_per_page;
    state.counters["flat_first_page_ms"] = flat.first_page_ms;
  }
}

// The minimal C++ program: waits for a line and writes it back.
Pty StartMinimal() {
  Pty p = Spawn({(BuildDir() / "minimal_program").string()}, BenchRoot(), {});
  if (!Expect(p, "ready", 20000)) Fail("the minimal program did not start");
  return p;
}

void VisitPeakMemory(benchmark::State& state) {
  const Host& host = Archives();
  for (auto _ : state) {
    Pty door = StartDoor(host, host.node);
    Send(door, "NOWHERE.ZIP\r");
    if (!Expect(door, "found")) Fail("no answer to the search");
    if (!Expect(door, kFilePrompt)) Fail("no file prompt after the search");
    OpenArchive(door, "T10.ZIP", "Help");
    Settle(door);
    Send(door, "t");
    if (!Expect(door, "File to View:")) Fail("no member prompt");
    Send(door, "FILE11.TXT\r");
    if (!Expect(door, "More? (Yes No)")) Fail("no page");
    Send(door, "y");
    if (!Expect(door, "Help")) Fail("no menu");
    LeaveArchive(door);
    const double door_kb = ProcField(door.pid, "status", "VmHWM");
    Send(door, "\r");
    Stop(door);
    Pty minimal = StartMinimal();
    const double minimal_kb = ProcField(minimal.pid, "status", "VmHWM");
    Stop(minimal);
    state.SetIterationTime(door_kb / 1e6);
    state.counters["door_peak_kb"] = door_kb;
    state.counters["minimal_peak_kb"] = minimal_kb;
    state.counters["ratio"] = door_kb / minimal_kb;
  }
}

void IdleDoors(benchmark::State& state) {
  const int doors = 200;
  const double seconds = 30;
  const Host& host = Archives();
  for (auto _ : state) {
    std::vector<Pty> running;
    for (int i = 0; i < doors; ++i) {
      const fs::path node = host.root / ("IDLE" + std::to_string(i));
      fs::create_directories(node);
      fs::copy_file(host.node / "CONFIG.SL2", node / "CONFIG.SL2", fs::copy_options::overwrite_existing);
      fs::copy_file(host.node / "archive.cfg", node / "archive.cfg", fs::copy_options::overwrite_existing);
      running.push_back(Spawn({(BuildDir() / "orvane").string()}, node, DoorEnv(host)));
    }
    for (Pty& door : running) {
      if (!Expect(door, kFilePrompt, 60000)) Fail("an idle door did not come to the file prompt");
    }
    for (Pty& door : running) Settle(door, 1);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    double cpu_before = 0;
    for (Pty& door : running) cpu_before += ProcessorMs(door.pid);
    const auto start = Clock::now();
    // Whatever the doors write meanwhile (the clock on the status line) is read away.
    while (Clock::now() - start < std::chrono::duration<double>(seconds)) {
      for (Pty& door : running) ReadAvailable(door), door.pending.clear();
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    const double wall_ms = Ms(Clock::now() - start);
    double cpu_after = 0;
    double pss_kb = 0;
    for (Pty& door : running) {
      cpu_after += ProcessorMs(door.pid);
      pss_kb += ProcField(door.pid, "smaps_rollup", "Pss");
    }
    for (Pty& door : running) Stop(door);

    std::vector<Pty> minimal;
    for (int i = 0; i < doors; ++i) minimal.push_back(StartMinimal());
    double minimal_pss_kb = 0;
    for (Pty& p : minimal) minimal_pss_kb += ProcField(p.pid, "smaps_rollup", "Pss");
    for (Pty& p : minimal) Stop(p);

    state.SetIterationTime(wall_ms / 1000);
    state.counters["cpu_share_of_one_core"] = (cpu_after - cpu_before) / wall_ms;
    state.counters["cpu_ms_in_30s"] = cpu_after - cpu_before;
    state.counters["pss_total_mb"] = pss_kb / 1024;
    state.counters["minimal_pss_total_mb"] = minimal_pss_kb / 1024;
  }
}

BENCHMARK(SearchNowhere)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(ChainLastFile)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Extract)->Arg(10)->Arg(10000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(ViewerPages)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(VisitPeakMemory)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(IdleDoors)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fs::remove_all(BenchRoot());
  return 0;
}
