// The host's records as the door understands them. Each record keeps every byte it was read with
// (`raw`); the fields the door uses are decoded from it field by field, little-endian, and only the
// fields the door changes are encoded back before a write.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

inline constexpr std::size_t kConfigRecordSize = 6858;
inline constexpr std::size_t kUserRecordSize = 256;
inline constexpr std::size_t kFileAreaRecordSize = 160;
inline constexpr std::size_t kFileEntrySize = 256;

struct CallerInfo {
  std::string current_area;          // at most 8 characters
  std::uint8_t start_hour = 0;
  std::uint8_t start_minute = 0;
  std::uint8_t remote_caller = 0;
  std::uint8_t uses_colour = 0;
  std::uint16_t allowed_minutes = 0;
  std::uint8_t com_port = 0;
};

struct ConfigRecord {
  std::array<std::uint8_t, kConfigRecordSize> raw{};
  std::string data_path;
  std::int32_t caller_user_number = 0;
  CallerInfo caller;
  std::uint8_t frame_colour = 0;
  std::uint8_t emphasis_colour = 0;
  std::uint8_t prompt_colour = 0;
};

struct AccessBlock {
  std::array<std::uint8_t, 16> raw{};  // UserRecord bytes 202..217
  std::array<std::uint8_t, 4> access_flags{};
  std::int16_t file_level = 0;
};

struct UserRecord {
  std::array<std::uint8_t, kUserRecordSize> raw{};
  std::string user_name;
  AccessBlock access;
  std::int16_t level = 0;
  std::int16_t file_level = 0;
  std::uint8_t ratio = 0;
  std::int32_t uploaded_k = 0;
  std::int32_t downloaded_k = 0;
  std::int32_t downloads = 0;
};

struct FileAreaRecord {
  std::array<std::uint8_t, kFileAreaRecordSize> raw{};
  std::int32_t left = 0;
  std::int32_t right = 0;
  std::string name;            // at most 8 characters
  std::string area_data_path;
  std::int16_t area_level = 0;
  std::array<std::uint8_t, 4> area_flags{};
  std::string file_path;
  std::int16_t cost_factor = 0;
};

struct FileEntry {
  std::array<std::uint8_t, kFileEntrySize> raw{};
  std::int32_t left = 0;
  std::int32_t right = 0;
  std::string name;            // at most 12 characters
  std::array<std::uint8_t, 3> password_code{};
};

// Decoding from raw, and encoding the changeable fields back into raw.
void DecodeConfig(ConfigRecord& config);
void EncodeConfig(ConfigRecord& config);   // CurrentArea only
void DecodeUser(UserRecord& user);
void EncodeUser(UserRecord& user);         // DownloadedK and Downloads only
void DecodeFileArea(FileAreaRecord& area);
void DecodeFileEntry(FileEntry& entry);
// Only what a descent needs, from an entry's raw bytes wherever they lie: its links (into
// `entry`), and its name as a view of the bytes (valid while they are). DecodeFileEntry gives the whole entry.
std::string_view DecodeFileEntryLinks(const std::uint8_t* raw, FileEntry& entry);
