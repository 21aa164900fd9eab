// A scratch current directory for the delivery's tests: the work directories live below it.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "session/door.h"

namespace delivery_test {

namespace fs = std::filesystem;

class ScratchDir {
 public:
  ScratchDir() : previous_(fs::current_path()) {
    static int serial = 0;
    root_ = fs::temp_directory_path() /
            ("orvane_delivery_" + std::to_string(std::random_device{}()) + "_" + std::to_string(serial++));
    fs::remove_all(root_);
    fs::create_directories(root_);
    fs::current_path(root_);
  }
  ~ScratchDir() {
    fs::current_path(previous_);
    std::error_code ignored;
    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(root_, ignored);
  }
  const fs::path& root() const { return root_; }

 private:
  fs::path previous_;
  fs::path root_;
};

inline void PutFile(const fs::path& path, const std::string& data) {
  fs::create_directories(path.parent_path().empty() ? fs::path(".") : path.parent_path());
  std::ofstream(path, std::ios::binary) << data;
}

inline std::string GetFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Bytes that differ from block to block, so a misplaced block shows.
inline std::string Pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 16384 * 13) & 0xFF);
  return s;
}

}  // namespace delivery_test
