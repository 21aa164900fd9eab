// A scratch directory for one test: made fresh, made the current directory, removed afterwards;
// the drive map is cleared and restored.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/settings.h"

class ScratchDir : public ::testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/orvane-test-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    root_ = templ;
    old_cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(root_);
    saved_settings_ = platform::CurrentSettings();
    platform::CurrentSettings().drives.clear();
  }
  void TearDown() override {
    platform::CurrentSettings() = saved_settings_;
    std::filesystem::current_path(old_cwd_);
    // Make everything removable first (tests leave read-only entries behind).
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root_, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (!it->is_symlink()) chmod(it->path().c_str(), 0755);
    }
    std::filesystem::remove_all(root_, ec);
  }

  // Writes a file below the scratch directory (relative name), making its directories.
  void Put(const std::string& relative, const std::string& content = "x") {
    const std::filesystem::path path = std::filesystem::path(root_) / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
  }
  void MakeDir(const std::string& relative) {
    std::filesystem::create_directories(std::filesystem::path(root_) / relative);
  }
  std::string Read(const std::string& relative) {
    std::ifstream in(std::filesystem::path(root_) / relative, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  bool Exists(const std::string& relative) {
    struct stat info {};
    return lstat((root_ + "/" + relative).c_str(), &info) == 0;
  }

  std::string root_;
  std::filesystem::path old_cwd_;
  platform::Settings saved_settings_;
};
