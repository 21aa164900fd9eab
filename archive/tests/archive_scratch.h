// A scratch current directory for the archive handling's tests, and small file helpers.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <system_error>
#include <vector>

namespace archive_test {

namespace fs = std::filesystem;

// The door's current directory for one test: everything the extraction makes lies below it.
class ScratchDir {
 public:
  ScratchDir() : previous_(fs::current_path()) {
    std::mt19937_64 random(std::random_device{}() ^
                           static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
    for (;;) {
      root_ = fs::temp_directory_path() / ("orvane_archive_" + std::to_string(random()));
      std::error_code error;
      if (fs::create_directory(root_, error)) break;
    }
    fs::current_path(root_);
  }
  ~ScratchDir() {
    fs::current_path(previous_);
    std::error_code ignored;
    std::system(("chattr -R -i '" + root_.string() + "' 2>/dev/null").c_str());
    // Hostile fixtures may leave entries without rights: give them back before removing.
    GrantAll(root_);
    fs::remove_all(root_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const fs::path& root() const { return root_; }

  static void GrantAll(const fs::path& top) {
    std::error_code ignored;
    fs::permissions(top, fs::perms::owner_all, fs::perm_options::add, ignored);
    for (auto it = fs::recursive_directory_iterator(top, ignored); it != fs::recursive_directory_iterator();
         it.increment(ignored)) {
      if (!it->is_symlink(ignored)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
  }

 private:
  fs::path previous_;
  fs::path root_;
};

inline void PutFile(const fs::path& path, const std::string& data) {
  if (!path.parent_path().empty()) fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << data;
}

inline std::string GetFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Runs a shell command for a fixture; true when it ended with status 0.
inline bool Shell(const std::string& command) { return std::system(command.c_str()) == 0; }

inline bool HaveTool(const std::string& name) {
  return Shell("command -v '" + name + "' >/dev/null 2>&1");
}

// The project's source directory, from this file's own path.
inline fs::path SourceDir() { return fs::path(__FILE__).parent_path().parent_path().parent_path(); }

}  // namespace archive_test
