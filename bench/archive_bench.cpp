// The door's extraction of a large zip beside unzip run directly on the same archive.
//
//   BigZip: 10,000 members (100 directories of 100 small files), made once with zip.
//
// Each iteration runs both, one after the other, so that they share the machine's state:
//   door:   ExtractArchive with the sample archive.cfg's ZIP line: the leading bytes read and
//           recognised, the un-archiver looked up, the work directory made and entered,
//           `unzip -qq -n ARCHIVE *` run, and the sweep of everything it left;
//   direct: a fresh directory entered and `unzip -qq -n ARCHIVE` run in it, started the same way.
// The removal of both trees, and the file system's write-back after it, are outside the timing.
// Counters: door_ms and direct_ms (the best of the iterations) and ratio = door_ms / direct_ms.
// The goal is a ratio within 1.1.
//
//   build/archive_bench            (run from anywhere; the fixture lives in the temporary directory)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "archive/archiver_config.h"
#include "archive/extraction.h"
#include "platform/dirs.h"
#include "platform/exec.h"

namespace {

namespace fs = std::filesystem;

constexpr int kDirectories = 100;
constexpr int kFilesPerDirectory = 100;

fs::path BenchRoot() {
  static const fs::path root = fs::temp_directory_path() / ("orvane-archive-bench." + std::to_string(getpid()));  // one of its own per run
  return root;
}

fs::path SourceDir() { return fs::path(__FILE__).parent_path().parent_path(); }

// The archive, and a door directory holding the sample archive.cfg.
const fs::path& BigZip() {
  static const fs::path archive = [] {
    const fs::path root = BenchRoot();
    fs::remove_all(root);
    fs::create_directories(root / "members");
    for (int d = 0; d < kDirectories; ++d) {
      const fs::path dir = root / "members" / ("dir" + std::to_string(d));
      fs::create_directory(dir);
      for (int f = 0; f < kFilesPerDirectory; ++f) {
        std::ofstream(dir / ("member" + std::to_string(f) + ".txt"))
            << "member " << d << "/" << f << " of the benchmark archive\n";
      }
    }
    const fs::path zip = root / "BIG.ZIP";
    const std::string command = "cd '" + (root / "members").string() + "' && zip -qr '" + zip.string() + "' .";
    if (std::system(command.c_str()) != 0) {
      std::fprintf(stderr, "archive_bench: zip failed\n");
      std::exit(1);
    }
    fs::remove_all(root / "members");
    fs::create_directories(root / "door");
    fs::copy_file(SourceDir() / "archive.cfg", root / "door" / "archive.cfg");
    return zip;
  }();
  return archive;
}

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The removal of 10,000 files leaves the file system writing back; let that finish outside the
// timing, so that neither run pays for the other's clean-up.
void Settle() {
  if (std::system("sync") != 0) std::fprintf(stderr, "archive_bench: sync failed\n");
}

void NoNotice(const std::string&) {}
void Nothing() {}
std::uint16_t RunDirectly(const std::string& program, const std::string& command_line) {
  // As the door runs it: with its writes watched.
  platform::ExecLimits limits;
  limits.watch_writes = true;
  return platform::RunExternal(program, command_line, limits).status;
}

void BM_ExtractBigZip(benchmark::State& state) {
  const fs::path archive = BigZip();
  const fs::path door = BenchRoot() / "door";
  fs::current_path(door);
  ArchiveStartup();
  LoadArchiverConfig("archive.cfg");

  double best_door = 1e9, best_direct = 1e9;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    std::uint8_t self_extracting = 0;
    std::string failure;
    const bool ok = ExtractArchive(archive.string(), NoNotice, RunDirectly, Nothing, Nothing, self_extracting,
                                   failure);
    best_door = std::min(best_door, Seconds(std::chrono::steady_clock::now() - start));

    state.PauseTiming();
    if (!ok || !fs::exists(door / "TEMP$$.$$" / "dir99" / "member99.txt")) {
      state.SkipWithError("the door's extraction failed");
      break;
    }
    fs::remove_all(door / "TEMP$$.$$");
    fs::create_directory(door / "DIRECT");
    Settle();
    state.ResumeTiming();

    start = std::chrono::steady_clock::now();
    platform::ChangeDirectory((door / "DIRECT").string());
    const platform::ExecResult direct = platform::RunExternal("/usr/bin/unzip", "-qq -n " + archive.string());
    platform::ChangeDirectory(door.string());
    best_direct = std::min(best_direct, Seconds(std::chrono::steady_clock::now() - start));

    state.PauseTiming();
    if (!direct.started || direct.status != 0) {
      state.SkipWithError("unzip failed");
      break;
    }
    fs::remove_all(door / "DIRECT");
    Settle();
    state.ResumeTiming();
  }
  state.counters["door_ms"] = best_door * 1000;
  state.counters["direct_ms"] = best_direct * 1000;
  state.counters["ratio"] = best_door / best_direct;
}

BENCHMARK(BM_ExtractBigZip)->Unit(benchmark::kMillisecond)->Iterations(25);

}  // namespace

int main(int argc, char** argv) {
  const fs::path start_dir = fs::current_path();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fs::current_path(start_dir);
  fs::remove_all(BenchRoot());
  return 0;
}
