// The scratch directory of one test, shared by the tests of every folder: made fresh and unique
// under the temporary directory, made the current directory, and removed afterwards with whatever
// the test left in it (entries without rights, immutable ones too); the previous current directory
// comes back. Small file helpers beside it.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

namespace test_support {

namespace fs = std::filesystem;

class ScratchDir {
 public:
  explicit ScratchDir(const std::string& prefix = "orvane-test") : previous_(fs::current_path()) {
    std::string name = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (mkdtemp(name.data()) == nullptr) std::abort();
    root_ = name;
    fs::current_path(root_);
  }
  ~ScratchDir() {
    std::error_code ignored;
    fs::current_path(previous_, ignored);
    GrantAll(root_);
    fs::remove_all(root_, ignored);
    if (fs::exists(fs::symlink_status(root_, ignored))) {
      // Hostile fixtures may have made entries immutable.
      std::system(("chattr -R -i '" + root_.string() + "' 2>/dev/null").c_str());
      GrantAll(root_);
      fs::remove_all(root_, ignored);
    }
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const fs::path& root() const { return root_; }

  // Every entry below `top` (links not followed) made readable, writable and searchable by its
  // owner, so that it can be read and removed.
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

// Writes a file, making its directories.
inline void PutFile(const fs::path& path, const std::string& data) {
  if (!path.parent_path().empty()) fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << data;
}

inline std::string GetFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace test_support
