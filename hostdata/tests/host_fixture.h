// A scratch host directory for the host-data tests: written by the host-data builder from a
// description, made the current directory while a test runs, removed afterwards.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "hostdata/host_files.h"
#include "hostdata/records.h"
#include "platform/runtime.h"
#include "tools/hostbuild/hostbuild.h"

// The run-time error code the call ends with, or 0 when it returns.
template <typename Body>
int RunErrorOf(Body&& body) {
  try {
    body();
  } catch (const platform::RunError& error) {
    return error.code;
  }
  return 0;
}

inline std::vector<std::uint8_t> FileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class HostDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char& c : name)
      if (c == '/') c = '_';
    // Unique per run, so that two builds testing at once never share a directory.
    static const std::string run = std::to_string(std::random_device{}());
    dir_ = std::filesystem::temp_directory_path() / ("orvane-hostdata-" + run + "-" + name);
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    saved_dir_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    HostDataStartup();
  }

  void TearDown() override {
    std::filesystem::current_path(saved_dir_);
    std::filesystem::remove_all(dir_);
  }

  // An empty directory again, for the next case of a table.
  void Reset() {
    std::filesystem::current_path(saved_dir_);
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    std::filesystem::current_path(dir_);
  }

  // Writes the host described and reads CONFIG.SL2 so that the data path is known, as the door's
  // start-up does (the file is closed again; the data path stays).
  void Build(const std::string& description) {
    hostbuild::Description d;
    std::string error;
    ASSERT_TRUE(hostbuild::ParseDescription(description, d, error)) << error;
    BuildFrom(d);
  }
  void BuildFrom(const hostbuild::Description& d) {
    std::string error;
    ASSERT_TRUE(hostbuild::WriteHostData(d, dir_.string(), error)) << error;
    if (std::filesystem::exists(dir_ / "CONFIG.SL2") &&
        std::filesystem::file_size(dir_ / "CONFIG.SL2") >= kConfigRecordSize) {
      ReadConfig(config_);
      CloseConfig();
    }
  }

  // Every file below the directory with its bytes, to show that nothing was written.
  std::map<std::string, std::vector<std::uint8_t>> Snapshot() const {
    std::map<std::string, std::vector<std::uint8_t>> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_)) {
      if (entry.is_regular_file()) files[entry.path().string()] = FileBytes(entry.path());
    }
    return files;
  }

  std::filesystem::path dir_;
  std::filesystem::path saved_dir_;
  ConfigRecord config_;
};
