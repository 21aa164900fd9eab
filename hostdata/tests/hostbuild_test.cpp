// The host-data builder makes the fixtures of every test; these check what the door's own tests
// cannot see: the password code it stores, and what it refuses.
#include "tools/hostbuild/hostbuild.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hostdata/tests/host_fixture.h"

namespace {

TEST(HostBuild, PasswordCodeIsTheHostsThreeSlotSum) {
  struct Case {
    const char* text;
    std::array<std::uint16_t, 3> code;
  };
  const Case cases[] = {
      {"", {0, 0, 0}},
      {"ABC", {198, 0, 0}},        // 65 and 131 are odd: all three in slot 1
      {"abc", {198, 0, 0}},        // upper-cased first
      {"SECRET", {152, 218, 84}},  // S+E even -> 2, C+R+E even -> 3, T even -> 1
      {"BBBB", {132, 66, 66}},     // 66 is even: every character moves on
      {"ZZZZ", {180, 90, 90}},     // slot 3 is followed by slot 1
  };
  for (const Case& c : cases) EXPECT_EQ(hostbuild::PasswordCodeOf(c.text), c.code) << c.text;
}

TEST(HostBuild, APasswordThatCanNeverMatchIsWarnedAbout) {
  std::vector<std::string> warnings;
  EXPECT_EQ(hostbuild::StoredPasswordCode("SECRET", &warnings), (std::array<std::uint8_t, 3>{152, 218, 84}));
  EXPECT_TRUE(warnings.empty());
  // 65 + 65 = 130 is even, so the slots fill two letters at a time: eight put 260 in slot 1.
  EXPECT_EQ(hostbuild::StoredPasswordCode("AAAAAAAA", &warnings), (std::array<std::uint8_t, 3>{260 & 0xFF, 130, 130}));
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("never match"), std::string::npos);
}

TEST(HostBuild, BadDescriptionsNameTheirLine) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"config\n  colour = 256\n", "line 2: colour needs a whole number from 0 to 255"},
      {"area A\n  level = 32768\n", "line 2: level needs a whole number from -32768 to 32767"},
      {"\nfile X.ZIP\n", "line 2: a file belongs to an area"},
      {"user 1\n  nickname = X\n", "line 2: unknown user key \"nickname\""},
      {"config\n  start = 14\n", "line 2: start is HH:MM"},
      {"area A\n  file X.ZIP password_code=1,2\n", "line 2: password_code is three bytes"},
      {"user 1\n  flags = 32\n", "line 2: flags are numbers 0..31"},
      {"name = X\n", "line 1: \"name\" outside a section"},
      {"area A\n  raw 17 = 256\n", "line 2: bad bytes"},
  };
  for (const Case& c : cases) {
    hostbuild::Description d;
    std::string error;
    EXPECT_FALSE(hostbuild::ParseDescription(c.text, d, error)) << c.text;
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
  }
}

class HostBuildWriteTest : public HostDirTest {};

TEST_F(HostBuildWriteTest, RefusesWhatTheRecordsCannotHold) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"area TOOLONGNAME\n", "area name \"TOOLONGNAME\" is longer than 8 characters"},
      {"area A\n  file ABCDEFGH.ZIPX\n", "file name \"ABCDEFGH.ZIPX\" is longer than 12 characters"},
      {"area A\n  file X\n  file x\n", "file of area A \"x\" is already in the tree"},
      {"area A\n  file X record=0\n", "file of area A \"X\": record number must be 1 or more"},
      {"area A\n  file X record=2\n  file Y record=2\n", "file of area A: two nodes share a record number"},
      {"area A\n  data_path = D:\\AREAS\\\n", "path \"D:\\AREAS\\A.SL2\" names drive D: which is not mapped"},
      {"config\n  raw 6858 = 1\n", "config: patch at 6858 reaches past its 6858 bytes"},
  };
  for (const Case& c : cases) {
    hostbuild::Description d;
    std::string error;
    ASSERT_TRUE(hostbuild::ParseDescription(c.text, d, error)) << error;
    EXPECT_FALSE(hostbuild::WriteHostData(d, dir_.string(), error)) << c.text;
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
  }
}

TEST_F(HostBuildWriteTest, FilesGoWhereTheDoorLooksForThem) {
  Build(R"(
config
  data_path = DATA\
area LOCAL
  data_path = AREAS\LOCAL\
area BARE
)");
  EXPECT_TRUE(std::filesystem::exists(dir_ / "CONFIG.SL2"));
  EXPECT_TRUE(std::filesystem::exists(dir_ / "DATA" / "USER.SL2"));
  EXPECT_TRUE(std::filesystem::exists(dir_ / "DATA" / "FILEDIR.SL2"));
  EXPECT_TRUE(std::filesystem::exists(dir_ / "AREAS" / "LOCAL" / "LOCAL.SL2"));
  EXPECT_TRUE(std::filesystem::exists(dir_ / "BARE.SL2"));
}

TEST_F(HostBuildWriteTest, DriveLettersAreMapped) {
  hostbuild::Description d;
  std::string error;
  ASSERT_TRUE(hostbuild::ParseDescription("area MAPPED\n  data_path = c:\\BBS\\\n", d, error));
  d.drives['C'] = (dir_ / "drive-c").string();
  ASSERT_TRUE(hostbuild::WriteHostData(d, dir_.string(), error)) << error;
  EXPECT_TRUE(std::filesystem::exists(dir_ / "drive-c" / "BBS" / "MAPPED.SL2"));
}

}  // namespace
