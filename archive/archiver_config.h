// archive.cfg: the un-archivers with their signatures, and the packer.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

struct SignaturePosition {
  std::uint8_t used = 0;
  std::uint8_t value = 0;
};

struct ArchiverEntry {
  ArchiverEntry* next = nullptr;
  std::uint8_t self_extracting = 0;
  std::string extension;   // at most 3
  std::string program;     // at most 12
  std::string parameters;  // at most 20
  std::array<SignaturePosition, 20> signature{};  // [0] is position 1
};

struct ArchiverListState {
  ArchiverEntry* first = nullptr;
  ArchiverEntry* last = nullptr;
};
ArchiverListState& ArchiverList();

struct PackerSettingsRecord {
  std::string extension;
  std::string program;
  std::string parameters;
};
PackerSettingsRecord& PackerSettings();

// Start-up step: empties the list.
void ArchiveStartup();

void LoadArchiverConfig(const std::string& file_name);
void ParseConfigLine(const std::string& line);
// If ch occurs in line, deletes everything up to and including its first occurrence.
void SkipPast(std::string& line, char ch);
std::uint8_t HexByte(const std::string& t);
std::string GetPackerExtension();
