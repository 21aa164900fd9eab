/*
 * Turns the raw bytes of the host's configuration, user, file-area and file-entry records into
 * fields, and puts the few changed fields back. Each decoder reads little-endian numbers and
 * counted strings at fixed offsets in a record whose raw bytes must already be filled, as
 * ReadConfig and ReadUser do before they decode. The encoders work on those same raw bytes and
 * leave the rest of the record as it was read, so a record has to be read before it is encoded and
 * written.
 */
#include "hostdata/records.h"

#include <algorithm>

#include "common/counted_string.h"

namespace {

// CONFIG.SL2. Field sizes of counted strings include the length byte. DataPath's capacity is not
// fixed by the host: it is read with as many characters as its length byte says (the door never
// writes it).
constexpr std::size_t kDataPathOffset = 155, kDataPathField = 256;
constexpr std::size_t kCallerUserNumberOffset = 616;
constexpr std::size_t kCallerInfoOffset = 629;
// Caller fields are placed relative to the caller block at 629, so the start hour lies at 629 + 55
// = 684. The area's 9 bytes are a length byte and up to 8 characters.
constexpr std::size_t kCurrentAreaOffset = kCallerInfoOffset + 0, kCurrentAreaField = 9;
constexpr std::size_t kStartHourOffset = kCallerInfoOffset + 55;
constexpr std::size_t kStartMinuteOffset = kCallerInfoOffset + 56;
constexpr std::size_t kRemoteCallerOffset = kCallerInfoOffset + 61;
constexpr std::size_t kUsesColourOffset = kCallerInfoOffset + 64;
constexpr std::size_t kAllowedMinutesOffset = kCallerInfoOffset + 66;
constexpr std::size_t kComPortOffset = kCallerInfoOffset + 80;
constexpr std::size_t kFrameColourOffset = 2147;
constexpr std::size_t kEmphasisColourOffset = 2154;
constexpr std::size_t kPromptColourOffset = 2157;

// USER.SL2. UserName likewise, as far as the record reaches.
constexpr std::size_t kUserNameOffset = 17, kUserNameField = kUserRecordSize - kUserNameOffset;
// The block and its flags start at the same byte, and the block also spans the level fields that
// follow, so the same bytes are decoded into more than one place.
constexpr std::size_t kAccessBlockOffset = 202;
constexpr std::size_t kAccessFlagsOffset = 202;
constexpr std::size_t kLevelOffset = 206;
constexpr std::size_t kFileLevelOffset = 208;
constexpr std::size_t kRatioOffset = 210;
constexpr std::size_t kUploadedKOffset = 220;
constexpr std::size_t kDownloadedKOffset = 228;
constexpr std::size_t kDownloadsOffset = 232;
// Within the AccessBlock.
constexpr std::size_t kBlockFileLevelOffset = 6;

// The two tree records share their links.
constexpr std::size_t kLeftOffset = 1, kRightOffset = 5;

// FILEDIR.SL2.
constexpr std::size_t kAreaNameOffset = 17, kAreaNameField = 9;
constexpr std::size_t kAreaDataPathOffset = 26, kAreaDataPathField = 82;  // bytes 26..107
constexpr std::size_t kAreaLevelOffset = 108;
constexpr std::size_t kAreaFlagsOffset = 110;
constexpr std::size_t kFilePathOffset = 114, kFilePathField = 43;  // bytes 114..156
constexpr std::size_t kCostFactorOffset = 157;

// An area data file's entries.
constexpr std::size_t kEntryNameOffset = 17, kEntryNameField = 13;
constexpr std::size_t kPasswordCodeOffset = 211;

// The destination's size decides how many bytes are copied. The assertion compares the array sizes
// only, so the caller must pick an offset for which offset + N stays within M.
template <std::size_t N, std::size_t M>
void CopyBytes(const std::array<std::uint8_t, M>& from, std::size_t offset,
               std::array<std::uint8_t, N>& to) {
  static_assert(N <= M);
  std::copy_n(from.begin() + static_cast<std::ptrdiff_t>(offset), N, to.begin());
}

}  // namespace

void DecodeConfig(ConfigRecord& config) {
  const std::uint8_t* raw = config.raw.data();
  // OpenHostFile appends the file name directly to this path, so its closing separator has to be
  // part of the stored string.
  config.data_path = ReadCountedString(raw, kDataPathOffset, kDataPathField);
  config.caller_user_number = ReadI32LE(raw, kCallerUserNumberOffset);
  CallerInfo& caller = config.caller;
  caller.current_area = ReadCountedString(raw, kCurrentAreaOffset, kCurrentAreaField);
  caller.start_hour = ReadU8(raw, kStartHourOffset);
  caller.start_minute = ReadU8(raw, kStartMinuteOffset);
  caller.remote_caller = ReadU8(raw, kRemoteCallerOffset);
  caller.uses_colour = ReadU8(raw, kUsesColourOffset);
  caller.allowed_minutes = ReadU16LE(raw, kAllowedMinutesOffset);
  caller.com_port = ReadU8(raw, kComPortOffset);
  config.frame_colour = ReadU8(raw, kFrameColourOffset);
  config.emphasis_colour = ReadU8(raw, kEmphasisColourOffset);
  config.prompt_colour = ReadU8(raw, kPromptColourOffset);
}

// The current area is the sole field written back; a change to any other decoded field does not
// reach the file.
void EncodeConfig(ConfigRecord& config) {
  // An area the door did not change keeps its bytes, also a length byte larger than its field.
  if (ReadCountedString(config.raw.data(), kCurrentAreaOffset, kCurrentAreaField) == config.caller.current_area) {
    return;
  }
  WriteCountedString(config.raw.data(), kCurrentAreaOffset, kCurrentAreaField,
                     config.caller.current_area);
}

void DecodeUser(UserRecord& user) {
  const std::uint8_t* raw = user.raw.data();
  user.user_name = ReadCountedString(raw, kUserNameOffset, kUserNameField);
  AccessBlock& access = user.access;
  CopyBytes(user.raw, kAccessBlockOffset, access.raw);
  CopyBytes(user.raw, kAccessFlagsOffset, access.access_flags);
  // Read from the block's own copy, so the copy above must come first. Offset 202 + 6 is 208,
  // which gives the same value as user.file_level below.
  access.file_level = ReadI16LE(access.raw.data(), kBlockFileLevelOffset);
  user.level = ReadI16LE(raw, kLevelOffset);
  user.file_level = ReadI16LE(raw, kFileLevelOffset);
  user.ratio = ReadU8(raw, kRatioOffset);
  user.uploaded_k = ReadI32LE(raw, kUploadedKOffset);
  user.downloaded_k = ReadI32LE(raw, kDownloadedKOffset);
  user.downloads = ReadI32LE(raw, kDownloadsOffset);
}

// Stores just the two download totals. Changes to the name, levels, ratio, uploads or access block
// stay in memory, because WriteUser writes the raw bytes.
void EncodeUser(UserRecord& user) {
  WriteI32LE(user.raw.data(), kDownloadedKOffset, user.downloaded_k);
  WriteI32LE(user.raw.data(), kDownloadsOffset, user.downloads);
}

void DecodeFileArea(FileAreaRecord& area) {
  const std::uint8_t* raw = area.raw.data();
  // The links are taken as stored, with no range check here; whoever follows them must bound the
  // walk.
  area.left = ReadI32LE(raw, kLeftOffset);
  area.right = ReadI32LE(raw, kRightOffset);
  AssignCountedString(area.name, raw, kAreaNameOffset, kAreaNameField);
  AssignCountedString(area.area_data_path, raw, kAreaDataPathOffset, kAreaDataPathField);
  area.area_level = ReadI16LE(raw, kAreaLevelOffset);
  CopyBytes(area.raw, kAreaFlagsOffset, area.area_flags);
  AssignCountedString(area.file_path, raw, kFilePathOffset, kFilePathField);
  area.cost_factor = ReadI16LE(raw, kCostFactorOffset);
}

// Decodes just the links and hands back the name without copying it, leaving the entry's own name,
// raw bytes and password code untouched. The view points into raw, so with bytes from
// PeekHostRecord it ends at the next read, write or close of that file.
std::string_view DecodeFileEntryLinks(const std::uint8_t* raw, FileEntry& entry) {
  entry.left = ReadI32LE(raw, kLeftOffset);
  entry.right = ReadI32LE(raw, kRightOffset);
  // A damaged length byte must not carry the view past the field: 200 is cut to 12, the 13 bytes
  // less the length byte.
  const std::size_t length = std::min<std::size_t>(raw[kEntryNameOffset], kEntryNameField - 1);
  return std::string_view(reinterpret_cast<const char*>(raw + kEntryNameOffset + 1), length);
}

// Unlike the links-only variant, this needs the entry's own raw bytes filled, and the name it
// stores does not depend on them afterwards.
void DecodeFileEntry(FileEntry& entry) {
  const std::uint8_t* raw = entry.raw.data();
  entry.left = ReadI32LE(raw, kLeftOffset);
  entry.right = ReadI32LE(raw, kRightOffset);
  AssignCountedString(entry.name, raw, kEntryNameOffset, kEntryNameField);
  CopyBytes(entry.raw, kPasswordCodeOffset, entry.password_code);
}
