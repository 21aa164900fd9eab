// A scratch host directory for the host-data tests: written by the host-data builder from a
// description, made the current directory while a test runs, removed afterwards.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "hostdata/host_files.h"
#include "hostdata/records.h"
#include "platform/runtime.h"
#include "tests/support/run_error.h"
#include "tests/support/scratch_dir.h"
#include "tools/hostbuild/hostbuild.h"

using test_support::RunErrorOf;

inline std::vector<std::uint8_t> FileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class HostDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Reset();
    HostDataStartup();
  }

  void TearDown() override { scratch_.reset(); }

  // An empty directory again, for the next case of a table.
  void Reset() {
    scratch_.reset();
    scratch_.emplace("orvane-hostdata");
    dir_ = scratch_->root();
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

  std::optional<test_support::ScratchDir> scratch_;
  std::filesystem::path dir_;
  ConfigRecord config_;
};
