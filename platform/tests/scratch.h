// The platform tests' fixture: the scratch directory of every folder's tests
// (tests/support/scratch_dir.h) for one test, with the drive map cleared and restored.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/settings.h"
#include "tests/support/scratch_dir.h"

class ScratchDir : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_.emplace();
    root_ = scratch_->root().string();
    saved_settings_ = platform::CurrentSettings();
    platform::CurrentSettings().drives.clear();
  }
  void TearDown() override {
    platform::CurrentSettings() = saved_settings_;
    scratch_.reset();
  }

  // Writes a file below the scratch directory (relative name), making its directories.
  void Put(const std::string& relative, const std::string& content = "x") {
    test_support::PutFile(std::filesystem::path(root_) / relative, content);
  }
  void MakeDir(const std::string& relative) {
    std::filesystem::create_directories(std::filesystem::path(root_) / relative);
  }
  std::string Read(const std::string& relative) {
    return test_support::GetFile(std::filesystem::path(root_) / relative);
  }
  bool Exists(const std::string& relative) {
    struct stat info {};
    return lstat((root_ + "/" + relative).c_str(), &info) == 0;
  }

  std::optional<test_support::ScratchDir> scratch_;
  std::string root_;
  platform::Settings saved_settings_;
};
