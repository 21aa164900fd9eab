// Shared pieces of the fuzz targets: a scratch directory of the process's own, made the current
// directory, and running a reader the way the door's main block would (a run-time error is the
// reader's answer to bad bytes, not a finding).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <unistd.h>

#include "platform/runtime.h"

namespace fuzzing {

// The process's scratch directory, made once, emptied on request, removed at exit. It lies under
// $TMPDIR (or /tmp) and is named after the process, so several fuzzers can run at once.
inline const std::filesystem::path& ScratchDir() {
  // Never destroyed: the clean-up at exit reads it, and a static destroyed at exit could be gone
  // by then (its destructor would be registered after the clean-up, and so run before it).
  static const std::filesystem::path* const dir = [] {
    auto* made = new std::filesystem::path(std::filesystem::temp_directory_path() /
                                           ("orvane-fuzz-" + std::to_string(::getpid())));
    std::filesystem::remove_all(*made);
    std::filesystem::create_directories(*made);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::current_path(std::filesystem::temp_directory_path(), ignored);
      std::filesystem::remove_all(ScratchDir(), ignored);
    });
    return made;
  }();
  return *dir;
}

// Empties the scratch directory and makes it the current directory.
inline void EnterEmptyScratchDir() {
  const std::filesystem::path& dir = ScratchDir();
  std::filesystem::current_path(dir);
  for (const auto& entry : std::filesystem::directory_iterator(dir)) std::filesystem::remove_all(entry.path());
}

// Runs the reader; returns the run-time error it ended with, or 0. Anything else it throws
// escapes, and libFuzzer reports it.
template <typename Body>
int RunReader(Body&& body) {
  try {
    body();
  } catch (const platform::RunError& error) {
    return error.code;
  }
  return 0;
}

// Closes every descriptor the input left open. A run-time error ends the door, and with it every
// file it had open; a fuzzer runs on after one, and would otherwise run out of descriptors. The
// first call notes the descriptors that belong to the process (libFuzzer's own among them).
inline void CloseDescriptorsLeftOpen() {
  static const std::set<int> own = [] {
    std::set<int> fds;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
      fds.insert(std::stoi(entry.path().filename().string()));
    return fds;
  }();
  std::set<int> open;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    open.insert(std::stoi(entry.path().filename().string()));
  for (int fd : open) {
    if (own.count(fd) == 0) ::close(fd);
  }
}

}  // namespace fuzzing
