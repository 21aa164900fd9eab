// A scratch board for the front end's tests: a directory with board.cfg, archive.cfg and area
// directories, removed afterwards; and the host data it produced, read back with the door's own
// reader from a node's directory, as the door reads it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "hostdata/area_search.h"
#include "hostdata/host_files.h"
#include "hostdata/records.h"
#include "platform/runtime.h"

namespace door32_test {

inline void WriteText(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << text;
}

class BoardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char& c : name)
      if (c == '/') c = '_';
    static const std::string run = std::to_string(std::random_device{}());
    board_ = std::filesystem::temp_directory_path() / ("orvane-door32-" + run + "-" + name);
    std::filesystem::remove_all(board_);
    std::filesystem::create_directories(board_);
    saved_dir_ = std::filesystem::current_path();
    HostDataStartup();
  }

  void TearDown() override {
    std::filesystem::current_path(saved_dir_);
    std::filesystem::remove_all(board_);
  }

  std::filesystem::path Write(const std::string& rel, const std::string& text) {
    WriteText(board_ / rel, text);
    return board_ / rel;
  }

  // Reads the node's CONFIG.SL2 and a USER.SL2 record as the door does, from the node's directory.
  void ReadNode(int node, ConfigRecord& config) {
    std::filesystem::current_path(board_ / ("NODE" + std::to_string(node)));
    ReadConfig(config);
    CloseConfig();
    std::filesystem::current_path(saved_dir_);
  }
  void ReadUserOfNode(int node, std::int32_t number, UserRecord& user) {
    ConfigRecord config;
    std::filesystem::current_path(board_ / ("NODE" + std::to_string(node)));
    ReadConfig(config);
    CloseConfig();
    ReadUser(number, user);
    std::filesystem::current_path(saved_dir_);
  }
  // The DOS names each area offers, in name order, as the door's search finds them from a node:
  // "AREA:NAME" each.
  std::vector<std::string> Offered(int node) {
    ConfigRecord config;
    std::filesystem::current_path(board_ / ("NODE" + std::to_string(node)));
    ReadConfig(config);
    CloseConfig();
    OfferedNames().clear();
    std::string found_area, found_name;
    std::int32_t found_record = 0;
    AccessBlock everything;
    everything.access_flags = {0xFF, 0xFF, 0xFF, 0xFF};
    everything.file_level = 32767;
    SearchFileAreas("", "", RecordOffer, NoteArea, found_area, found_name, found_record, everything);
    std::filesystem::current_path(saved_dir_);
    return OfferedNames();
  }

 private:
  static std::vector<std::string>& OfferedNames() {
    static std::vector<std::string> names;
    return names;
  }
  static std::string& AreaNow() {
    static std::string area;
    return area;
  }
  static std::uint8_t RecordOffer(const std::string& name) {
    OfferedNames().push_back(AreaNow() + ":" + name);
    return 1;  // skip: every candidate is offered
  }
  static void NoteArea(const std::string& area) { AreaNow() = area; }

 protected:

  std::filesystem::path board_;
  std::filesystem::path saved_dir_;
};

}  // namespace door32_test
