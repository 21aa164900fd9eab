// board.cfg: what a good file gives, and the line each bad one is refused at.
#include <gtest/gtest.h>

#include "door32/board_config.h"

namespace {

// Uses the freer spellings on purpose: a comment behind a value, numbers parted by blanks or
// commas, names in either case, and both relative and absolute directories.
TEST(BoardConfig, ReadsTheSettingsAndTheAreas) {
  // start_area names an area that is opened only further down, so it can be resolved only once the
  // whole text is read. The board's settings stand before the first area because an "area" line
  // opens a section that takes area settings alone.
  const std::string text =
      "# a board\n"
      "caller_name = real\n"
      "charset = UTF8\n"
      "ratio = 12           # new callers\n"
      "colours = 1 2, 3\n"
      "drive c = /srv/dos\n"
      "flags 100 = 3\n"
      "flags 10 = 1 3\n"
      "archive_cfg = /etc/orvane/archive.cfg\n"
      "start_area = uploads\n"
      "\n"
      "area general\n"
      "  directory = files/general\n"
      "  cost_factor = 20\n"
      "  password Locked.zip = ORCHID\n"
      "area UPLOADS\n"
      "  directory = /srv/uploads\n"
      "  level = -5\n"
      "  flags = 0,31\n"
      "  write_only = yes\n";
  door32::BoardConfig config;
  std::string error;
  // Asserted rather than expected, since the checks below index into lists that a failed parse may
  // leave empty.
  ASSERT_TRUE(door32::ParseBoardConfig(text, "/b", config, error)) << error;
  EXPECT_EQ(config.caller_name, door32::CallerName::kRealName);
  // Case is folded by kind: the charset to lower case, drive letters and area names to upper case.
  EXPECT_EQ(config.charset, "utf8");
  EXPECT_EQ(config.ratio, 12);
  EXPECT_EQ(config.frame_colour, 1);
  EXPECT_EQ(config.emphasis_colour, 2);
  EXPECT_EQ(config.prompt_colour, 3);
  ASSERT_EQ(config.drives.size(), 1u);
  EXPECT_EQ(config.drives[0].letter, 'C');
  EXPECT_EQ(config.drives[0].directory, "/srv/dos");
  EXPECT_EQ(config.archive_cfg, "/etc/orvane/archive.cfg");
  // Empty stands for "not set"; PrepareCall then picks the door beside the front end.
  EXPECT_EQ(config.door, "");
  EXPECT_EQ(config.start_area, "UPLOADS");
  ASSERT_EQ(config.areas.size(), 2u);
  const door32::BoardArea& general = config.areas[0];
  EXPECT_EQ(general.name, "GENERAL");
  // A relative directory is joined to the board's, /b here, while the absolute one of UPLOADS is
  // taken as written.
  EXPECT_EQ(general.directory, "/b/files/general");
  EXPECT_EQ(general.cost_factor, 20);
  EXPECT_EQ(general.level, 0);
  EXPECT_FALSE(general.write_only);
  ASSERT_EQ(general.passwords.size(), 1u);
  // The file name keeps its spelling, although a second password for the same name in another case
  // is refused below.
  EXPECT_EQ(general.passwords[0].file, "Locked.zip");
  EXPECT_EQ(general.passwords[0].password, "ORCHID");
  const door32::BoardArea& uploads = config.areas[1];
  EXPECT_EQ(uploads.directory, "/srv/uploads");
  EXPECT_EQ(uploads.level, -5);
  // 0 and 31 are the two ends of the range for flags; 32 is among the bad cases.
  EXPECT_EQ(uploads.flags, (std::vector<int>{0, 31}));
  EXPECT_TRUE(uploads.write_only);
  // Level 9 reaches neither line, 10 reaches "flags 10 = 1 3", and 100 reaches both. Flag 3 is
  // then given twice but listed once, and it makes no difference that the line for 100 stands
  // first in the text.
  EXPECT_EQ(door32::FlagsOfLevel(config, 9), std::vector<int>{});
  EXPECT_EQ(door32::FlagsOfLevel(config, 10), (std::vector<int>{1, 3}));
  EXPECT_EQ(door32::FlagsOfLevel(config, 100), (std::vector<int>{1, 3}));
}

// Gives only what a board cannot do without, an area and its directory, so that every other value
// checked here is a default.
TEST(BoardConfig, DefaultsAndTheFirstAreaToStartIn) {
  door32::BoardConfig config;
  std::string error;
  ASSERT_TRUE(door32::ParseBoardConfig("area ONE\r\n directory = one\r\narea TWO\r\n directory = two\r\n", "/b",
                                       config, error)) << error;
  EXPECT_EQ(config.caller_name, door32::CallerName::kHandle);
  EXPECT_EQ(config.charset, "");
  EXPECT_EQ(config.ratio, 0);
  EXPECT_EQ(config.archive_cfg, "/b/archive.cfg");
  // With no start_area the first area in the file is taken, which makes the order of the areas
  // matter.
  EXPECT_EQ(config.start_area, "ONE");
  EXPECT_EQ(config.areas[0].cost_factor, 10);
  EXPECT_EQ(config.areas[1].directory, "/b/two");  // CR LF line ends: no CR kept
}

// `error` holds the beginning of the expected message and may stop before its end.
struct BadCase {
  const char* text;
  const char* error;
};

TEST(BoardConfig, EachBadLineIsNamed) {
  const BadCase cases[] = {
      {"ratio = 256\narea A\n directory = a\n", "line 1: ratio \"256\" is not a number from 0 to 255"},
      {"ratio = ten\n", "line 1: ratio \"ten\" is not a number"},
      {"colour = 1\n", "line 1: \"colour\" is not a setting of the board"},
      {"colours = 1 2\n", "line 1: colours \"1 2\" are not three numbers"},
      {"caller_name = nick\n", "line 1: caller_name \"nick\" is neither handle nor real"},
      {"charset = latin1\n", "line 1: charset \"latin1\" is neither cp437 nor utf8"},
      {"drive CD = /x\n", "line 1: drive \"CD\" is not a letter"},
      {"drive C = srv\n", "line 1: drive C wants an absolute directory"},
      {"drive C = /a\ndrive c = /b\n", "line 2: drive C is mapped twice"},
      {"drive = /a\n", "line 1: \"drive\" wants a name before \"=\""},
      {"ratio 3 = 4\n", "line 1: \"ratio\" takes no word before \"=\""},
      {"flags x = 1\n", "line 1: flags wants a level before \"=\""},
      {"flags 10 = 32\n", "line 1: flags \"32\" are not numbers from 0 to 31"},
      {"ratio = 1\nratio = 2\n", "line 2: ratio is given twice"},
      {"# nothing\n\n", "no file area"},
      {"area\n", "line 1: an area is opened with \"area NAME\""},
      {"area = A\n", "line 1: an area is opened with \"area NAME\""},
      {"area TOOLONGNAME\n", "line 1: area name \"TOOLONGNAME\" is longer than 8 characters"},
      {"area A/B\n", "line 1: area name \"A/B\" may hold only"},
      {"area A\n directory = a\narea a\n", "line 3: area A is named twice (first on line 1)"},
      {"area A\n level = 1\n", "line 1: area A has no directory"},
      {"area A\n directory = a\n level = high\n", "line 3: level \"high\" is not a number"},
      {"area A\n directory = a\n write_only = maybe\n", "line 3: write_only \"maybe\" is neither yes nor no"},
      {"area A\n directory = a\n flags = 1 x\n", "line 3: flags \"1 x\" are not numbers from 0 to 31"},
      {"area A\n directory = a\n cost_factor = 40000\n", "line 3: cost_factor \"40000\" is not a number"},
      {"area A\n directory = a\n ratio = 1\n", "line 3: \"ratio\" is not a setting of an area"},
      {"area A\n directory = a\n password X.ZIP =\n", "line 3: the password of X.ZIP is empty"},
      {"area A\n directory = a\n password X.ZIP = ZZZZZZZZZZ\n", "line 3: the password of X.ZIP can never be typed right"},
      {"area A\n directory = a\n password x.zip = A\n password X.ZIP = B\n", "line 4: X.ZIP has a password already (line 3)"},
      {"area A\n directory =\n", "line 2: directory is empty"},
      {"area A\n directory = a\n directory = b\n", "line 3: directory is given twice"},
      {"start_area = NONE\narea A\n directory = a\n", "line 1: start_area NONE is not an area of the board"},
      {"ratio = 1\x1b\n", "line 1: holds a control character"},
      {"ratio = 1\r2\n", "line 1: holds a control character"},
      {"ratio = 1\narea A\n directory = a\nrat\n", "line 4: \"rat\" wants \"= value\""},
  };
  for (const BadCase& c : cases) {
    // Made anew for each case, so no setting or message of one text can carry over into the next.
    door32::BoardConfig config;
    std::string error;
    EXPECT_FALSE(door32::ParseBoardConfig(c.text, "/b", config, error)) << c.text;
    // rfind with position 0 can match only at the start, which makes this a test for the prefix.
    // The text and the message are printed because all cases share this one line.
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.text << "\n gave: " << error;
  }
  door32::BoardConfig config;
  std::string error;
  // This line also lacks "= value", so the exact message shows that the length is checked first.
  EXPECT_FALSE(door32::ParseBoardConfig(std::string(2000, 'x') + "\n", "/b", config, error));
  EXPECT_EQ(error, "line 1: longer than 1024 characters");
}

}  // namespace
