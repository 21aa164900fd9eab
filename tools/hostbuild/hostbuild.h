// The host-data builder: writes CONFIG.SL2, USER.SL2, FILEDIR.SL2 and the area data files of a
// small host BBS from a short readable description (see README.md beside this file), or from a
// Description filled in by code (unit tests and benchmarks).
//
// The builder is deliberately independent of the door's own record code: it lays the records out
// from its own table of offsets, so a fixture it writes checks the door's decoding rather than
// repeating it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace hostbuild {

inline constexpr std::size_t kConfigSize = 6858;
inline constexpr std::size_t kUserHeaderSize = 140;
inline constexpr std::size_t kUserRecordSize = 256;
inline constexpr std::size_t kFileDirHeaderSize = 141;
inline constexpr std::size_t kFileDirRecordSize = 160;
inline constexpr std::size_t kAreaHeaderSize = 268;
inline constexpr std::size_t kAreaRecordSize = 256;

// Bytes written over a record or header after its fields, at an offset from its start.
struct Patch {
  std::size_t offset = 0;
  std::vector<std::uint8_t> bytes;
};

struct ConfigSpec {
  std::string data_path;             // DOS form, written as given
  std::int32_t caller = 1;           // CallerUserNumber
  std::string current_area;
  std::uint8_t start_hour = 0;
  std::uint8_t start_minute = 0;
  std::uint16_t allowed_minutes = 60;
  std::uint8_t remote = 0;
  std::uint8_t colour = 1;
  std::uint8_t com_port = 1;
  std::uint8_t frame_colour = 9;
  std::uint8_t emphasis_colour = 14;
  std::uint8_t prompt_colour = 11;
  std::size_t config_size = kConfigSize;  // bytes written (cut, or padded with zeros)
  std::vector<Patch> raw;
};

struct UserSpec {
  std::int32_t number = 1;
  std::string name;
  std::int16_t level = 0;
  std::int16_t file_level = 0;
  std::vector<int> flags;            // AccessFlags bits 0..31
  std::uint8_t ratio = 0;
  std::int32_t uploaded_k = 0;
  std::int32_t downloaded_k = 0;
  std::int32_t downloads = 0;
  std::vector<Patch> raw;
};

// Shapes the tree of one file: the record numbers, links and root, and how the file is cut.
struct TreeFileSpec {
  bool manual_links = false;         // true: links are only what the nodes give (default 0)
  std::optional<std::int32_t> root;  // overrides the header's root
  std::optional<std::size_t> truncate;  // the file is cut to this many bytes
  std::int32_t records = 0;          // at least this many records (zero-filled)
  std::vector<Patch> header;
};

// Fields common to a node of either tree.
struct NodeSpec {
  std::optional<std::int32_t> record;  // record number; default the previous node's + 1
  std::optional<std::int32_t> left;    // overrides the link computed by insertion
  std::optional<std::int32_t> right;
  std::vector<Patch> raw;
};

struct FileSpec {
  std::string name;
  std::array<std::uint8_t, 3> password_code{};
  NodeSpec node;
};

struct AreaSpec {
  std::string name;
  std::string data_path;
  std::string file_path;
  std::int16_t level = 0;
  std::vector<int> flags;            // AreaFlags bits 0..31
  std::int16_t cost_factor = 0;
  std::uint8_t write_only = 0;
  bool write_data_file = true;       // false: no area data file is written
  NodeSpec node;                     // its record in FILEDIR.SL2
  TreeFileSpec data_file;            // its area data file
  std::vector<FileSpec> files;
};

struct Description {
  ConfigSpec config;
  bool write_config = true;
  std::vector<UserSpec> users;
  TreeFileSpec user_file;            // USER.SL2 (root and links unused)
  std::vector<AreaSpec> areas;
  TreeFileSpec file_dir;             // FILEDIR.SL2
  // Drive letters (upper case) mapped to host directories, for DOS paths with a drive prefix.
  std::map<char, std::string> drives;
};

// The host's three-slot password code of the text (upper-cased first).
std::array<std::uint16_t, 3> PasswordCodeOf(const std::string& text);
// As stored in an entry: the low byte of each sum; a warning is added when a sum exceeds 255.
std::array<std::uint8_t, 3> StoredPasswordCode(const std::string& text,
                                               std::vector<std::string>* warnings);

// Parses a description. On failure returns false and sets `error` to "line N: what".
bool ParseDescription(const std::string& text, Description& out, std::string& error,
                      std::vector<std::string>* warnings = nullptr);

// Writes every file of the description below `outdir`. Missing directories for the host's data
// files are created. Returns false and sets `error` on failure.
bool WriteHostData(const Description& description, const std::string& outdir, std::string& error,
                   std::vector<std::string>* warnings = nullptr);

// The host path where a DOS path of the description is written (relative to outdir).
bool ResolveDosPath(const Description& description, const std::string& outdir,
                    const std::string& dos_path, std::string& host_path, std::string& error);

}  // namespace hostbuild
