/*
 * Tests how the host's files are opened, read and written back, down to single bytes. The fixture
 * builds a directory from a description; a test then reads through the record functions and
 * compares the decoded fields, the raw bytes or a snapshot of the directory. Headers are read in
 * two pieces, records are found by number from 1, and writes may alter just the fields the door
 * owns. The config file stays open from ReadConfig to CloseConfig, so tests that write it close it
 * before they look at the bytes. The rest covers cut, missing and out-of-range data, with run-time
 * error codes.
 */
#include "hostdata/host_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <numeric>

#include "hostdata/tests/host_fixture.h"

namespace {

struct PositionCase {
  HostFileKind kind;
  std::int32_t n;
  std::int64_t offset;
};

TEST(RecordPosition, RecordsCountFromOneAfterTheHeader) {
  // An offset is the header's size plus n - 1 whole records. For users that is 140 + 2 * 256 = 652
  // for record 3, for an area file 268 + 9 * 256 = 2572 for record 10, and for an area index 141 +
  // 160 = 301 for record 2.
  const PositionCase cases[] = {
      {HostFileKind::kUser, 1, 140},        {HostFileKind::kUser, 3, 652},
      {HostFileKind::kAreaData, 1, 268},    {HostFileKind::kAreaData, 10, 2572},
      {HostFileKind::kFileDir, 1, 141},     {HostFileKind::kFileDir, 2, 301},
      {HostFileKind::kSubBoard, 3, 461},    {HostFileKind::kMessageBase, 2, 269},
      {HostFileKind::kHeaders, 2, 396},     {HostFileKind::kMessages, 2, 8460},
      {HostFileKind::kQuotes, 2, 156},
  };
  for (const PositionCase& c : cases) {
    EXPECT_EQ(RecordPosition(c.kind, c.n), c.offset) << static_cast<int>(c.kind) << " record " << c.n;
  }
}

TEST(RecordPosition, DoesNotWrapInThirtyTwoBits) {
  // In 32 bits (n - 1) * 256 would wrap: record 0x01000001 of an area file would land on record
  // 1's offset, and its read would return record 1.
  EXPECT_EQ(RecordPosition(HostFileKind::kAreaData, 0x01000001), std::int64_t{0x01000000} * 256 + 268);
}

TEST(SharedOpenMode, StartUpSetsReadWriteDenyNone) {
  // Cleared through the returned reference first, so that the value checked below must come from
  // the start-up call and not from an earlier one.
  SharedOpenMode() = 0;
  HostDataStartup();
  EXPECT_EQ(SharedOpenMode(), 0x42);
}

class HostFilesTest : public HostDirTest {};

TEST_F(HostFilesTest, OpeningReadsTheHeaderInTwoPieces) {
  Build(R"(
area UPLOADS
  header 0 = 1 2 3 4 5 6 7 8 9 10 11 12 13
  header 267 = 99
  file ONE.ZIP
)");
  struct Case {
    HostFileKind kind;
    std::size_t rest;
  };
  // The first piece is 12 bytes for each kind and the second is what remains: 140 - 12 = 128 for
  // users and 141 - 12 = 129 for the area index.
  for (const Case& c : {Case{HostFileKind::kUser, 128}, Case{HostFileKind::kFileDir, 129}}) {
    HostFile file;
    HeaderBuffer lead, rest;
    OpenHostFile(file, c.kind, lead, rest);
    EXPECT_EQ(lead.size(), 12u);
    EXPECT_EQ(rest.size(), c.rest);
    CloseHostFile(file);
  }
  HostFile file;
  HeaderBuffer lead, rest;
  OpenAreaFile(file, HostFileKind::kAreaData, "", "UPLOADS", lead, rest);
  ASSERT_EQ(lead.size(), 12u);
  ASSERT_EQ(rest.size(), 256u);
  // The thirteen patched bytes run across the seam, so 12 must end the first piece and 13 begin
  // the second. Header byte 267 is the last of 268 and so comes out as rest[255].
  EXPECT_EQ(lead[0], 1);
  EXPECT_EQ(lead[11], 12);
  EXPECT_EQ(rest[0], 13);  // the patch overwrote the root's first byte
  EXPECT_EQ(rest[255], 99);
  CloseHostFile(file);
}

TEST_F(HostFilesTest, TheWriteOnlyByteComesFromTheAreaFilesHeader) {
  Build(R"(
area OPEN
  data_path = AREAS\
  file A.ZIP
area LOCKED
  data_path = AREAS\
  write_only = 1
  file B.ZIP
)");
  for (const auto& [area, expected] : {std::pair{"OPEN", 0}, std::pair{"LOCKED", 1}}) {
    HostFile file;
    HeaderBuffer lead, rest;
    OpenAreaFile(file, HostFileKind::kAreaData, "AREAS\\", area, lead, rest);
    EXPECT_EQ(HeaderWriteOnly(lead, rest), expected) << area;
    CloseHostFile(file);
  }
  // Both pieces are filled with 0xFF, so a result of 0 can only mean that the missing byte was
  // noticed and not that some other byte was read in its place.
  const HeaderBuffer lead(12, 0xFF), short_rest(100, 0xFF);
  EXPECT_EQ(HeaderWriteOnly(lead, short_rest), 0) << "a header too short to hold the byte";
}

TEST_F(HostFilesTest, AnAreaFileHoldsItsFirstRecordAfterTheWholeHeader) {
  Build(R"(
area UPLOADS
  data_path = AREAS\
  file FIRST.ZIP
  file SECOND.ZIP
)");
  HostFile file;
  HeaderBuffer lead, rest;
  OpenAreaFile(file, HostFileKind::kAreaData, "AREAS\\", "UPLOADS", lead, rest);
  // The root is record 1 because FIRST.ZIP was added first. SECOND.ZIP sorts after it and hangs on
  // its right, which is the link to record 2 checked at the end.
  EXPECT_EQ(HeaderRoot(lead, rest), 1);
  EXPECT_EQ(HostRecordCount(file), 2);
  FileEntry entry;
  // Record 2 is read before record 1, so each read has to find its own position and cannot rely on
  // where the one before left the file.
  ReadHostRecord(file, HostFileKind::kAreaData, 2, entry.raw.data());
  DecodeFileEntry(entry);
  EXPECT_EQ(entry.name, "SECOND.ZIP");
  ReadHostRecord(file, HostFileKind::kAreaData, 1, entry.raw.data());
  DecodeFileEntry(entry);
  EXPECT_EQ(entry.name, "FIRST.ZIP");
  EXPECT_EQ(entry.right, 2);
  CloseHostFile(file);
}

TEST_F(HostFilesTest, ConfigReadAndWrittenBackIsByteForByteTheSame) {
  // Every byte the door does not understand is set too, so that a lost one shows.
  hostbuild::Description d;
  d.config.data_path = "DATA\\";
  d.config.current_area = "UPLOADS";
  hostbuild::Patch noise;
  noise.offset = 0;
  // Covers bytes 0 to 154, up to the length byte of the data path at 155. The factor makes
  // neighbouring bytes differ, so a shifted byte shows as well as a lost one.
  for (std::size_t i = 0; i < 155; ++i) noise.bytes.push_back(static_cast<std::uint8_t>(i * 7 + 3));
  d.config.raw.push_back(noise);
  hostbuild::Patch tail;
  tail.offset = 3000;
  // 3000 + 3858 = 6858, so the pattern runs to the last byte of the record.
  for (std::size_t i = 0; i < 3858; ++i) tail.bytes.push_back(static_cast<std::uint8_t>(i * 13 + 1));
  d.config.raw.push_back(tail);
  BuildFrom(d);
  const auto before = FileBytes(dir_ / "CONFIG.SL2");

  ConfigRecord config;
  ReadConfig(config);
  WriteConfig(config);
  CloseConfig();
  EXPECT_EQ(FileBytes(dir_ / "CONFIG.SL2"), before);
}

TEST_F(HostFilesTest, WritingTheConfigChangesOnlyTheCurrentArea) {
  Build(R"(
config
  current_area = UPLOADS
  raw 637 = 0xEE      # the byte after the area's field
)");
  const auto before = FileBytes(dir_ / "CONFIG.SL2");
  ConfigRecord config;
  ReadConfig(config);
  config.caller.current_area = "GAMES";
  config.caller.allowed_minutes = 999;  // not the door's to write
  config.data_path = "X:\\";
  WriteConfig(config);
  CloseConfig();
  auto after = FileBytes(dir_ / "CONFIG.SL2");
  ASSERT_EQ(after.size(), before.size());
  // Lists the offsets whose value differs, so an overwritten byte that keeps its value would not
  // appear. GAMES differs from UPLOA in each of its five letters, so all five show, together with
  // the length byte at 629.
  std::vector<std::size_t> changed;
  for (std::size_t i = 0; i < after.size(); ++i)
    if (after[i] != before[i]) changed.push_back(i);
  // Length 7 -> 5 and "GAMES" over "UPLOA"; the old tail of the field stays.
  EXPECT_EQ(changed, (std::vector<std::size_t>{629, 630, 631, 632, 633, 634}));
  EXPECT_EQ(after[637], 0xEE);
}

TEST_F(HostFilesTest, ConfigStaysOpenUntilClosed) {
  Build("config\n  current_area = A\n");
  ConfigRecord config;
  ReadConfig(config);
  // Another program replacing the file meanwhile does not matter: the door writes to what it
  // opened.
  std::filesystem::rename(dir_ / "CONFIG.SL2", dir_ / "MOVED.SL2");
  config.caller.current_area = "B";
  WriteConfig(config);
  CloseConfig();
  // Byte 630 is the first character of the current area, after its length byte. The new value must
  // be in the renamed file, and no new CONFIG.SL2 may have been made under the old name.
  EXPECT_EQ(FileBytes(dir_ / "MOVED.SL2")[630], 'B');
  EXPECT_FALSE(std::filesystem::exists(dir_ / "CONFIG.SL2"));
}

TEST_F(HostFilesTest, UserIsReadFromTheDataPath) {
  Build(R"(
config
  data_path = DATA\
  caller = 3
user 3
  name = JOHN DOE
  level = 10
)");
  // Makes sure that the file really lies under the data path; otherwise the read below would not
  // show that the path is used.
  ASSERT_TRUE(std::filesystem::exists(dir_ / "DATA" / "USER.SL2"));
  UserRecord user;
  ReadUser(config_.caller_user_number, user);
  EXPECT_EQ(user.user_name, "JOHN DOE");
  EXPECT_EQ(user.level, 10);
  // The record came from offset 652.
  EXPECT_TRUE(std::equal(user.raw.begin(), user.raw.end(),
                         FileBytes(dir_ / "DATA" / "USER.SL2").begin() + 652));
}

TEST_F(HostFilesTest, AnEmptyDataPathUsesTheCurrentDirectory) {
  Build("user 1\n  name = SYSOP\n");
  UserRecord user;
  ReadUser(1, user);
  EXPECT_EQ(user.user_name, "SYSOP");
}

TEST_F(HostFilesTest, WritingTheUserChangesOnlyItsDownloadCounters) {
  Build(R"(
user 1
  name = FIRST
user 2
  name = SECOND
  downloaded_k = 100
  downloads = 4
  raw 240 = 1 2 3 4 5 6 7 8
user 3
  name = THIRD
)");
  const auto before = FileBytes(dir_ / "USER.SL2");
  UserRecord user;
  ReadUser(2, user);
  user.downloads += 1;
  // 100 is 0x64, and the sum is 0x10267, stored as 67 02 01 00. Three of its four bytes change, at
  // 228 to 230, while 231 stays 0. The download count goes from 4 to 5 and changes byte 232 alone.
  user.downloaded_k += 0x10203;
  user.level = 255;       // the door never writes these
  user.uploaded_k = 77;
  user.user_name = "OTHER";
  WriteUser(2, user);
  const auto after = FileBytes(dir_ / "USER.SL2");
  ASSERT_EQ(after.size(), before.size());
  std::vector<std::size_t> changed;
  for (std::size_t i = 0; i < after.size(); ++i)
    if (after[i] != before[i]) changed.push_back(i);
  const std::size_t base = 140 + 256;
  EXPECT_EQ(changed, (std::vector<std::size_t>{base + 228, base + 229, base + 230, base + 232}));
  UserRecord again;
  ReadUser(2, again);
  EXPECT_EQ(again.downloads, 5);
  EXPECT_EQ(again.downloaded_k, 100 + 0x10203);
  // The changed name was never encoded into the raw bytes, so the file still holds the old one.
  EXPECT_EQ(again.user_name, "SECOND");
}

TEST_F(HostFilesTest, RecordsAcrossBlockEdgesReadWhole) {
  // 268 + 256 * n meets the 64 KiB block edges inside records; read in an order that jumps.
  hostbuild::Description d;
  hostbuild::AreaSpec area;
  area.name = "BIG";
  area.data_file.manual_links = true;
  // 268 + 1200 * 256 = 307468 bytes, enough to cross four 64 KiB edges.
  const int kEntries = 1200;
  for (int i = 1; i <= kEntries; ++i) {
    hostbuild::FileSpec f;
    f.name = "F" + std::to_string(i);
    // Puts the entry's own number, low byte first, near the end of its record, so a read that
    // returns another record or loses its tail fails the comparison.
    f.node.raw.push_back({250, {static_cast<std::uint8_t>(i & 0xFF), static_cast<std::uint8_t>(i >> 8),
                                0xAB, 0xCD, 0xEF, 0x12}});
    area.files.push_back(f);
  }
  d.areas.push_back(area);
  BuildFrom(d);
  const auto bytes = FileBytes(dir_ / "BIG.SL2");
  HostFile file;
  HeaderBuffer lead, rest;
  OpenAreaFile(file, HostFileKind::kAreaData, "", "BIG", lead, rest);
  FileEntry entry;
  for (int step = 0; step < kEntries; ++step) {
    // A jump of 467 records is 119552 bytes, more than a block, so each read starts in a different
    // 64 KiB block from the one before.
    const int n = 1 + (step * 467) % kEntries;  // 467 is prime to 1200: every record once
    ReadHostRecord(file, HostFileKind::kAreaData, n, entry.raw.data());
    ASSERT_TRUE(std::equal(entry.raw.begin(), entry.raw.end(), bytes.begin() + 268 + 256 * (n - 1))) << n;
  }
  EXPECT_EQ(RunErrorOf([&] { ReadHostRecord(file, HostFileKind::kAreaData, kEntries + 1, entry.raw.data()); }), 100);
  CloseHostFile(file);
}

TEST_F(HostFilesTest, ARecordCutAtABlockEdgeIsTheReadFailure) {
  // Record 255 ends at 268 + 255 * 256 = 65548, so record 256 spans the block edge at 65536.
  struct Case {
    std::size_t size;
    std::int32_t last_whole;
  };
  // Record 254 ends at 65292 and record 255 at 65548, so sizes 65536 and 65540 leave 254 whole
  // records and 65548 leaves exactly 255. In the last case (131079 - 268) / 256 is a little under
  // 511, which leaves 510.
  for (const Case& c : {Case{65536, 254}, Case{65540, 254}, Case{65548, 255}, Case{65536 + 65536 + 7, 510}}) {
    SCOPED_TRACE(c.size);
    Reset();
    hostbuild::Description d;
    hostbuild::AreaSpec area;
    area.name = "CUT";
    area.data_file.records = 600;
    area.data_file.truncate = c.size;
    d.areas.push_back(area);
    BuildFrom(d);
    HostFile file;
    HeaderBuffer lead, rest;
    OpenAreaFile(file, HostFileKind::kAreaData, "", "CUT", lead, rest);
    // The count leaves out a record that is cut, so reading that number must succeed and reading
    // the next must give code 100.
    EXPECT_EQ(HostRecordCount(file), c.last_whole);
    FileEntry entry;
    EXPECT_EQ(RunErrorOf([&] { ReadHostRecord(file, HostFileKind::kAreaData, c.last_whole, entry.raw.data()); }), 0);
    EXPECT_EQ(RunErrorOf([&] { ReadHostRecord(file, HostFileKind::kAreaData, c.last_whole + 1, entry.raw.data()); }), 100);
    CloseHostFile(file);
  }
}

TEST_F(HostFilesTest, ARecordWrittenIsReadBackThroughTheSameFile) {
  Build("user 1\n  name = BEFORE\nuser 2\n  name = OTHER\n");
  HostFile file;
  HeaderBuffer lead, rest;
  OpenHostFile(file, HostFileKind::kUser, lead, rest);
  UserRecord user;
  ReadHostRecord(file, HostFileKind::kUser, 1, user.raw.data());
  // Byte 18 is the first character of the user's name, after its length byte at 17. The change is
  // made in the raw bytes, as WriteHostRecord is given these and not the decoded fields.
  user.raw[18] = 'X';
  WriteHostRecord(file, HostFileKind::kUser, 1, user.raw.data());
  UserRecord again;
  ReadHostRecord(file, HostFileKind::kUser, 1, again.raw.data());
  CloseHostFile(file);
  DecodeUser(again);
  EXPECT_EQ(again.user_name, "XEFORE");
}

struct FailureCase {
  const char* what;
  const char* description;
  std::int32_t user;
  int code;
};

TEST_F(HostFilesTest, StartUpReadsFailWithTheRunTimeError) {
  // Record 1 takes bytes 140 to 395, so a file of 300 bytes cuts it, and one of 100 bytes does not
  // even hold the header. Caller 0x01000001 would come out as record 1 if the offset were computed
  // in 32 bits.
  const FailureCase cases[] = {
      {"caller past the end", "user 1\n  name = A\nuser 2\n  name = B\n", 3, 100},
      {"caller far past the end", "user 1\n  name = A\n", 0x01000001, 100},
      {"caller zero", "user 1\n  name = A\n", 0, 100},
      {"caller negative", "user 1\n  name = A\n", -1, 100},
      {"last record cut short", "user 1\n  name = A\nuserfile\n  truncate = 300\n", 1, 100},
      {"header cut short", "user 1\n  name = A\nuserfile\n  truncate = 100\n", 1, 100},
  };
  // A DataPath whose length byte is 255 is read whole (the Q's and the zero bytes after them; a
  // name ends at its first zero byte, as on DOS): no file has such a name.
  const std::string long_path =
      "config\n  raw 155 = 255 \"" + std::string(79, 'Q') + "\"\nuser 1\n  name = A\n";
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.what);
    Reset();
    Build(c.description);
    // A read that fails must leave the directory as it was, so the whole of it is compared
    // afterwards.
    const auto before = Snapshot();
    UserRecord user;
    EXPECT_EQ(RunErrorOf([&] { ReadUser(c.user, user); }), c.code);
    EXPECT_EQ(Snapshot(), before);
  }
  Reset();
  Build(long_path);
  // The config itself still decodes with all 255 characters; the failure comes when ReadUser tries
  // to open a file under that path.
  EXPECT_EQ(config_.data_path.size(), 255u);
  EXPECT_EQ(config_.data_path.substr(0, 80), std::string(79, 'Q') + '\0');
  UserRecord user;
  EXPECT_EQ(RunErrorOf([&] { ReadUser(1, user); }), 2);
}

TEST_F(HostFilesTest, MissingOrShortHostFilesEndWithTheRunTimeError) {
  // One byte less than the 6858 of a config record: a record that is almost complete still counts
  // as a failed read.
  Build("config\n  config_size = 6857\nuser 1\n  name = A\n");
  ConfigRecord config;
  EXPECT_EQ(RunErrorOf([&] { ReadConfig(config); }), 100);
  std::filesystem::remove(dir_ / "CONFIG.SL2");
  EXPECT_EQ(RunErrorOf([&] { ReadConfig(config); }), 2);
  std::filesystem::remove(dir_ / "USER.SL2");
  UserRecord user;
  EXPECT_EQ(RunErrorOf([&] { ReadUser(1, user); }), 2);
  // Writing needs a file that is already there. A missing one gives code 2 and is not created,
  // which the last check confirms.
  EXPECT_EQ(RunErrorOf([&] { WriteUser(1, user); }), 2);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "USER.SL2"));  // never created
}

TEST_F(HostFilesTest, ARecordNumberBelowOneIsNeverWritten) {
  Build("user 1\n  name = A\n");
  const auto before = Snapshot();
  UserRecord user;
  // Starts from a valid record, so that the number is the one thing wrong with the writes below.
  ReadUser(1, user);
  // Record 0 would begin at 140 - 256 = -116, before the start of the file. The test asks for some
  // error without fixing its code; what matters is that the directory stays unchanged.
  EXPECT_NE(RunErrorOf([&] { WriteUser(0, user); }), 0);
  EXPECT_NE(RunErrorOf([&] { WriteUser(-5, user); }), 0);
  EXPECT_EQ(Snapshot(), before);
}

}  // namespace
