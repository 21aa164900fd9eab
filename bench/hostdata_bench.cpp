// The file-area search over large hosts, beside the time to read the same files once.
//
//   ManyAreas:  1,000 areas of 1,000 files each, areas and files inserted in random order.
//   SortedChain: one area of 1,000,000 files inserted in sorted order (a tree as high as it has
//                entries).
//
// SearchEverySkipped asks for "F", which every file name begins with, and skips every candidate:
// every entry of every area is read and offered. Its counter ratio_to_read is its time over the
// time of reading the host's files once from start to end (FILEDIR.SL2 and every area file,
// plain reads of 64 KiB into one buffer, as `cat` to /dev/null does), measured in the same run.
// The goal is a ratio within 3. SearchNowhere asks for a name that no area holds (goal 10 ms);
// beside it, open_every_area_ms is the least any search costs there: opening each area data file,
// reading its header and closing it.
//
//   build/hostdata_bench            (the fixtures are built in the temporary directory first)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "hostdata/area_search.h"
#include "hostdata/host_files.h"
#include "tools/hostbuild/hostbuild.h"

namespace {

namespace fs = std::filesystem;

std::string FileName(int i) {
  char name[16];
  std::snprintf(name, sizeof name, "F%07d.ZIP", i);
  return name;
}

struct Host {
  fs::path dir;
  std::vector<fs::path> files;  // every file the search reads
};

void WriteHost(Host& host, const hostbuild::Description& d) {
  fs::remove_all(host.dir);
  std::string error;
  if (!hostbuild::WriteHostData(d, host.dir.string(), error)) {
    std::fprintf(stderr, "hostdata_bench: %s\n", error.c_str());
    std::exit(1);
  }
  for (const auto& entry : fs::recursive_directory_iterator(host.dir)) {
    if (entry.is_regular_file() && entry.path().filename() != "CONFIG.SL2" &&
        entry.path().filename() != "USER.SL2")
      host.files.push_back(entry.path());
  }
}

fs::path BenchRoot() {
  static const fs::path root = fs::temp_directory_path() / ("orvane-hostdata-bench." + std::to_string(getpid()));  // one of its own per run
  return root;
}

const Host& ManyAreas() {
  static Host host = [] {
    Host h;
    h.dir = BenchRoot() / "many";
    std::mt19937 random(4711);
    std::vector<int> area_order(1000);
    for (int i = 0; i < 1000; ++i) area_order[static_cast<std::size_t>(i)] = i;
    std::shuffle(area_order.begin(), area_order.end(), random);
    hostbuild::Description d;
    for (int a : area_order) {
      hostbuild::AreaSpec area;
      char name[16];
      std::snprintf(name, sizeof name, "A%04d", a);
      area.name = name;
      area.data_path = "AREAS\\";
      std::vector<int> order(1000);
      for (int i = 0; i < 1000; ++i) order[static_cast<std::size_t>(i)] = a * 1000 + i;
      std::shuffle(order.begin(), order.end(), random);
      for (int i : order) {
        hostbuild::FileSpec f;
        f.name = FileName(i);
        area.files.push_back(std::move(f));
      }
      d.areas.push_back(std::move(area));
    }
    WriteHost(h, d);
    return h;
  }();
  return host;
}

const Host& SortedChain() {
  static Host host = [] {
    Host h;
    h.dir = BenchRoot() / "chain";
    hostbuild::Description d;
    hostbuild::AreaSpec area;
    area.name = "CHAIN";
    area.files.resize(1000000);
    for (int i = 0; i < 1000000; ++i) area.files[static_cast<std::size_t>(i)].name = FileName(i);
    d.areas.push_back(std::move(area));
    WriteHost(h, d);
    return h;
  }();
  return host;
}

// Opens the host as the door does at start-up: its directory, CONFIG.SL2 for the data path.
void EnterHost(const Host& host) {
  fs::current_path(host.dir);
  HostDataStartup();
  ConfigRecord config;
  ReadConfig(config);
  CloseConfig();
}

std::uint8_t SkipEverything(const std::string&) { return 1; }
void NoProgress(const std::string&) {}

double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// Reading every file once, start to end: the reference.
double ReadOnceSeconds(const Host& host) {
  std::vector<char> buffer(65536);
  double best = 1e9;
  for (int round = 0; round < 3; ++round) {
    const auto start = std::chrono::steady_clock::now();
    std::size_t total = 0;
    for (const fs::path& path : host.files) {
      std::ifstream in(path, std::ios::binary);
      in.rdbuf()->pubsetbuf(nullptr, 0);
      while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
        total += static_cast<std::size_t>(in.gcount());
      }
    }
    benchmark::DoNotOptimize(total);
    best = std::min(best, Seconds(std::chrono::steady_clock::now() - start));
  }
  return best;
}

void RunSearch(benchmark::State& state, const Host& host, const std::string& request,
               bool compare_to_read) {
  EnterHost(host);
  double best = 1e9;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    std::string found_area, found_name;
    std::int32_t found_record = 0;
    AccessBlock access;
    const SearchResult result = SearchFileAreas(request, "", SkipEverything, NoProgress, found_area,
                                                found_name, found_record, access);
    benchmark::DoNotOptimize(result);
    best = std::min(best, Seconds(std::chrono::steady_clock::now() - start));
  }
  state.counters["best_ms"] = best * 1000;
  if (compare_to_read) {
    const double read = ReadOnceSeconds(host);
    state.counters["read_ms"] = read * 1000;
    state.counters["ratio_to_read"] = best / read;
  }
}

// What any search must do at least: open every area data file, read its header, close it (the
// progress callback comes after the open), with one system call each and nothing kept. The reference of the search for a name that is nowhere.
double OpenEveryAreaSeconds(const Host& host) {
  double best = 1e9;
  for (int round = 0; round < 5; ++round) {
    const auto start = std::chrono::steady_clock::now();
    for (const fs::path& path : host.files) {
      if (path.filename() == "FILEDIR.SL2") continue;
      std::uint8_t header[268];
      platform::FileHandle file =
          platform::OpenExisting("AREAS\\" + path.filename().string(), SharedOpenMode());
      platform::ReadSomeAt(file, 0, header, sizeof header);
      platform::CloseFile(file);
    }
    best = std::min(best, Seconds(std::chrono::steady_clock::now() - start));
  }
  return best;
}

void BM_SearchEverySkipped_ManyAreas(benchmark::State& state) {
  RunSearch(state, ManyAreas(), "F", true);
}
void BM_SearchEverySkipped_SortedChain(benchmark::State& state) {
  RunSearch(state, SortedChain(), "F", true);
}
void BM_SearchNowhere_ManyAreas(benchmark::State& state) {
  RunSearch(state, ManyAreas(), "NOWHERE.ZIP", false);
  const double open = OpenEveryAreaSeconds(ManyAreas());
  state.counters["open_every_area_ms"] = open * 1000;
  state.counters["ratio_to_open"] = state.counters["best_ms"] / (open * 1000);
}

BENCHMARK(BM_SearchEverySkipped_ManyAreas)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_SearchEverySkipped_SortedChain)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_SearchNowhere_ManyAreas)->Unit(benchmark::kMillisecond);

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
