/*
 * Checks how the host's records translate between raw bytes and named fields, in both directions.
 * The fixture-based tests write a host from a description and read it back through the record
 * readers, so builder and decoder have to agree on each offset. The RecordDecoding tests use no
 * files: they put bytes straight into a record's raw array and call the decoder, which pins the
 * offsets independently of the builder. The last test decodes, changes fields and encodes again,
 * comparing raw arrays to show which bytes an encode may alter.
 */
#include "hostdata/records.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "hostdata/tests/host_fixture.h"

namespace {

class RecordsTest : public HostDirTest {};

// Build already reads CONFIG.SL2 into config_, so there is no read call here. The numbers probe
// widths: 70000 does not fit in 16 bits, and 65535 would come out as -1 if the minutes were taken
// as signed.
TEST_F(RecordsTest, ConfigFieldsDecodeFromTheirOffsets) {
  Build(R"(
config
  data_path = BBS\DATA\
  caller = 70000
  current_area = UPLOADS
  start = 23:59
  allowed_minutes = 65535
  remote = 1
  colour = 0
  com_port = 4
  frame_colour = 25
  emphasis_colour = 14
  prompt_colour = 11
)");
  EXPECT_EQ(config_.data_path, "BBS\\DATA\\");
  EXPECT_EQ(config_.caller_user_number, 70000);
  EXPECT_EQ(config_.caller.current_area, "UPLOADS");
  EXPECT_EQ(config_.caller.start_hour, 23);
  EXPECT_EQ(config_.caller.start_minute, 59);
  EXPECT_EQ(config_.caller.allowed_minutes, 65535);
  EXPECT_EQ(config_.caller.remote_caller, 1);
  EXPECT_EQ(config_.caller.uses_colour, 0);
  EXPECT_EQ(config_.caller.com_port, 4);
  EXPECT_EQ(config_.frame_colour, 25);
  EXPECT_EQ(config_.emphasis_colour, 14);
  EXPECT_EQ(config_.prompt_colour, 11);
}

struct LevelCase {
  const char* level;
  std::int16_t expected;
};

// A level of -1 is stored as FF FF, which an unsigned read would turn into 65535. Each round
// builds over the previous round's files without a Reset, so the read must see the newly written
// user.
TEST_F(RecordsTest, UserLevelsAreSigned) {
  const LevelCase cases[] = {{"240", 240}, {"32767", 32767}, {"-1", -1}, {"-32768", -32768}};
  for (const LevelCase& c : cases) {
    SCOPED_TRACE(c.level);
    Build(std::string("user 1\n  level = ") + c.level + "\n  file_level = " + c.level + "\n");
    UserRecord user;
    ReadUser(1, user);
    EXPECT_EQ(user.level, c.expected);
    EXPECT_EQ(user.file_level, c.expected);
    // The access block carries its own decoded file level, which must agree with the one in the
    // user record.
    EXPECT_EQ(user.access.file_level, c.expected);
  }
}

TEST_F(RecordsTest, UserFieldsAndAccessBlockDecode) {
  Build(R"(
user 1
  name = JOHN DOE
  level = 10
  file_level = 255
  flags = 0 3 7 8 31
  ratio = 200
  uploaded_k = -5
  downloaded_k = 2147483647
  downloads = 12345678
  raw 212 = 0xA1 0xA2 0xA3 0xA4 0xA5 0xA6
)");
  UserRecord user;
  ReadUser(1, user);
  EXPECT_EQ(user.user_name, "JOHN DOE");
  EXPECT_EQ(user.level, 10);
  EXPECT_EQ(user.file_level, 255);
  EXPECT_EQ(user.ratio, 200);
  EXPECT_EQ(user.uploaded_k, -5);
  EXPECT_EQ(user.downloaded_k, 2147483647);
  EXPECT_EQ(user.downloads, 12345678);
  // Flag n is bit n % 8 of byte n / 8: flags 0, 3 and 7 give 1 + 8 + 128 = 0x89, flag 8 is bit 0
  // of the second byte, and flag 31 is bit 7 of the fourth.
  EXPECT_EQ(user.access.access_flags, (std::array<std::uint8_t, 4>{0x89, 0x01, 0x00, 0x80}));
  EXPECT_EQ(user.access.file_level, 255);
  // The block is the record's bytes 202 to 217, the ones the door does not read included.
  EXPECT_EQ(std::memcmp(user.access.raw.data(), user.raw.data() + 202, 16), 0);
  // Index 15 of the block is record byte 202 + 15 = 217, the last of the six bytes that the raw
  // patch wrote from 212 on.
  EXPECT_EQ(user.access.raw[15], 0xA6);
}

// Numbers are stored low byte first, and bytes not set here are expected to be zero in a new
// record. Strings are a length byte followed by the text; the memcpy counts leave out the C
// terminator.
TEST(RecordDecoding, FileAreaFields) {
  FileAreaRecord area;
  area.raw[1] = 0x02;
  area.raw[4] = 0x80;  // Left = 0x80000002, negative
  area.raw[5] = 0x07;
  const char name[] = "\x07UPLOADS";
  std::memcpy(area.raw.data() + 17, name, 8);
  // The literal is split because A is a hex digit and would otherwise be absorbed into the \x06
  // escape; the F of the file path below needs the same.
  const char path[] = "\x06" "AREAS\\";
  std::memcpy(area.raw.data() + 26, path, 7);
  area.raw[108] = 0xFF;
  area.raw[109] = 0xFF;  // AreaLevel -1
  area.raw[110] = 0x01;
  area.raw[113] = 0x80;
  const char files[] = "\x03" "F:\\";
  std::memcpy(area.raw.data() + 114, files, 4);
  area.raw[157] = 0x10;
  area.raw[158] = 0x27;  // CostFactor 10000
  DecodeFileArea(area);
  EXPECT_EQ(area.left, static_cast<std::int32_t>(0x80000002u));
  EXPECT_EQ(area.right, 7);
  EXPECT_EQ(area.name, "UPLOADS");
  EXPECT_EQ(area.area_data_path, "AREAS\\");
  EXPECT_EQ(area.area_level, -1);
  EXPECT_EQ(area.area_flags, (std::array<std::uint8_t, 4>{0x01, 0, 0, 0x80}));
  EXPECT_EQ(area.file_path, "F:\\");
  EXPECT_EQ(area.cost_factor, 10000);
}

TEST(RecordDecoding, FileEntryFields) {
  FileEntry entry;
  entry.raw[1] = 3;
  entry.raw[5] = 0xFF;
  entry.raw[6] = 0xFF;
  entry.raw[7] = 0xFF;
  entry.raw[8] = 0xFF;
  // Twelve characters fill the name field completely, so 13 bytes are copied with the length byte.
  const char name[] = "\x0cLONGNAME.ZIP";
  std::memcpy(entry.raw.data() + 17, name, 13);
  entry.raw[211] = 152;
  entry.raw[212] = 218;
  entry.raw[213] = 84;
  DecodeFileEntry(entry);
  EXPECT_EQ(entry.left, 3);
  EXPECT_EQ(entry.right, -1);
  EXPECT_EQ(entry.name, "LONGNAME.ZIP");
  EXPECT_EQ(entry.password_code, (std::array<std::uint8_t, 3>{152, 218, 84}));
}

// A length byte of 255 never reads past its field: the text is cut to what the field holds.
struct ClampCase {
  // Also selects which record type and member the test decodes, so it must match the strings
  // compared there.
  const char* field;
  // Position of the length byte; the text starts one byte later.
  std::size_t offset;
  std::size_t capacity;  // characters the field holds
};

TEST(RecordDecoding, OverlongLengthBytesAreClampedToTheirField) {
  const ClampCase cases[] = {
      // DataPath and UserName have no capacity of their own: the length byte's count, within
      // the record.
      {"DataPath", 155, 255},  {"CurrentArea", 629, 8}, {"UserName", 17, 256 - 18},
      {"area Name", 17, 8},   {"AreaDataPath", 26, 81}, {"FilePath", 114, 42},
      {"entry Name", 17, 12},
  };
  for (const ClampCase& c : cases) {
    SCOPED_TRACE(c.field);
    const std::string field(c.field);
    // The repeating alphabet makes a byte's value tell its position, so text taken from the wrong
    // place shows up. The length byte is set after the loop, which would otherwise overwrite it.
    auto fill = [&](auto& raw) {
      for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::uint8_t>('a' + i % 26);
      raw[c.offset] = 255;
    };
    std::string got;
    if (field == "DataPath" || field == "CurrentArea") {
      ConfigRecord config;
      fill(config.raw);
      DecodeConfig(config);
      got = field == "DataPath" ? config.data_path : config.caller.current_area;
    } else if (field == "UserName") {
      UserRecord user;
      fill(user.raw);
      DecodeUser(user);
      got = user.user_name;
    } else if (field == "entry Name") {
      FileEntry entry;
      fill(entry.raw);
      DecodeFileEntry(entry);
      got = entry.name;
    } else {
      FileAreaRecord area;
      fill(area.raw);
      DecodeFileArea(area);
      // Any label not matched earlier ends up here as FilePath, so a new row needs its own branch
      // unless it belongs to one of these.
      got = field == "area Name" ? area.name : field == "AreaDataPath" ? area.area_data_path : area.file_path;
    }
    // The size is checked first so that the loop below covers the whole field. For CurrentArea the
    // text starts at 630, and 630 % 26 = 6, so it must begin with 'g' and be 8 long.
    ASSERT_EQ(got.size(), c.capacity);
    for (std::size_t i = 0; i < got.size(); ++i)
      EXPECT_EQ(static_cast<unsigned char>(got[i]), 'a' + (c.offset + 1 + i) % 26);
  }
}

TEST(RecordDecoding, EncodingTouchesOnlyTheFieldsTheDoorChanges) {
  ConfigRecord config;
  for (std::size_t i = 0; i < config.raw.size(); ++i) config.raw[i] = static_cast<std::uint8_t>(i);
  DecodeConfig(config);
  const auto config_before = config.raw;
  config.caller.current_area = "ABCDEFGHIJK";  // longer than the field: cut to 8
  // The port and the frame colour are changed in memory only; the comparison below requires their
  // raw bytes to stay as they were.
  config.caller.com_port = 9;
  config.frame_colour = 1;
  EncodeConfig(config);
  for (std::size_t i = 0; i < config.raw.size(); ++i) {
    // Bytes 629 to 637 are the current area: one length byte and eight characters.
    if (i >= 629 && i < 638) continue;
    ASSERT_EQ(config.raw[i], config_before[i]) << i;
  }
  EXPECT_EQ(config.raw[629], 8);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(config.raw.data()) + 630, 8), "ABCDEFGH");

  // An area written back as it was read leaves the record byte for byte, even with a length byte
  // larger than its field.
  ConfigRecord overlong;
  for (std::size_t i = 0; i < overlong.raw.size(); ++i) overlong.raw[i] = static_cast<std::uint8_t>('A' + i % 26);
  // The decoded text is cut to 8 characters, yet encoding it unchanged must leave the 12 here
  // rather than store the shortened length.
  overlong.raw[629] = 12;
  DecodeConfig(overlong);
  const auto overlong_before = overlong.raw;
  EncodeConfig(overlong);
  EXPECT_EQ(overlong.raw, overlong_before);

  UserRecord user;
  for (std::size_t i = 0; i < user.raw.size(); ++i) user.raw[i] = static_cast<std::uint8_t>(255 - i);
  DecodeUser(user);
  const auto user_before = user.raw;
  user.downloaded_k = 0x01020304;
  user.downloads = -2;
  // Ratio and level are changed as well, but encoding must not carry them into the record.
  user.ratio = 0;
  user.level = 1;
  EncodeUser(user);
  for (std::size_t i = 0; i < user.raw.size(); ++i) {
    // The two download totals are the only bytes allowed to differ: downloaded_k in 228 to 231 and
    // downloads in 232 to 235.
    if (i >= 228 && i < 236) continue;
    ASSERT_EQ(user.raw[i], user_before[i]) << i;
  }
  // Low byte first, 0x01020304 becomes 04 03 02 01, and -2 becomes FE FF FF FF; the first and last
  // byte of each are checked.
  EXPECT_EQ(user.raw[228], 0x04);
  EXPECT_EQ(user.raw[231], 0x01);
  EXPECT_EQ(user.raw[232], 0xFE);
  EXPECT_EQ(user.raw[235], 0xFF);
}

}  // namespace
