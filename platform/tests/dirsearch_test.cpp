/*
 * Checks the DOS-style directory search: wildcard matching, packed file times, and the FindFirst
 * and FindNext walk whose answers AnyFileNamed must share. The first two tests feed tables of
 * cases to plain functions; the others build real files in a scratch directory and mostly search
 * them through Names, which turns one search into a list. The lists are compared in order, so they
 * pin the sorting as well as the filtering.
 */
#include "platform/dirsearch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "scratch.h"

namespace {

// The pattern has to cover the name from end to end. A dot before a final star is optional, so
// "GAME.*" takes "GAME" but not "GAMES"; a star may stand for nothing, as in "*.TXT" on ".TXT",
// while a question mark needs one character, so "G?ME.ZIP" refuses "GME.ZIP".
TEST(WildcardMatch, FollowsDosRulesOnTheWholeNameIgnoringCase) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  };
  const Case cases[] = {
      {"*.*", "README", true},        {"*.*", "archive.tar.gz", true}, {"*.*", "A.ZIP", true},
      {"*", "A.ZIP", true},           {"*.ZIP", "game.zip", true},     {"*.ZIP", "game.zipx", false},
      {"GAME.*", "GAME", true},       {"GAME.*", "GAMES", false},      {"G?ME.ZIP", "game.zip", true},
      {"G?ME.ZIP", "GME.ZIP", false}, {"?", "", false},                {"A*B*C", "AxxBxxC", true},
      {"A*B*C", "AxxBxx", false},     {"README", "readme", true},      {"READ", "README", false},
      {"*.TXT", ".TXT", true},        {"TEMP$$.$$", "temp$$.$$", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::WildcardMatch(c.pattern, c.name), c.match) << c.pattern << " ~ " << c.name;
  }
}

// Packing depends on the process's time zone, so the test sets TZ itself and calls tzset after
// each change to make the C library read it again.
TEST(DosTime, PacksLocalTimeInTwoSecondStepsAndClamps) {
  setenv("TZ", "UTC", 1);
  tzset();
  struct Case {
    std::int64_t unix_seconds;
    platform::DateTime expected;
  };
  // A DOS time stores seconds halved and the year as seven bits counted from 1980. Second 21 is
  // kept as 10 and comes back as 20; the last year is 1980 + 127 = 2107 and the last second 29 * 2
  // = 58.
  const Case cases[] = {
      {1700000001, {2023, 11, 14, 22, 13, 20}},  // 22:13:21 becomes :20
      {0, {1980, 1, 1, 0, 0, 0}},                 // before 1980
      {5000000000LL, {2107, 12, 31, 23, 59, 58}}, // after 2107 (year 2128)
  };
  for (const Case& c : cases) {
    const platform::DateTime got = platform::UnpackDosTime(platform::PackDosTime(c.unix_seconds));
    EXPECT_EQ(std::tie(got.year, got.month, got.day, got.hour, got.minute, got.second),
              std::tie(c.expected.year, c.expected.month, c.expected.day, c.expected.hour, c.expected.minute,
                       c.expected.second))
        << c.unix_seconds;
  }
  // EST5 is five hours behind UTC with no summer time, so 22:13 UTC unpacks as hour 17.
  setenv("TZ", "EST5", 1);
  tzset();
  EXPECT_EQ(platform::UnpackDosTime(platform::PackDosTime(1700000001)).hour, 17) << "local time honours TZ";
  unsetenv("TZ");
  tzset();
}

class DirSearchTest : public ScratchDir {
 protected:
  // The error handed back is FindFirst's own result, taken before the loop overwrites it: 0 when
  // something was found, else the reason nothing was. The search object carries the position from
  // one call to the next.
  std::vector<std::string> Names(const std::string& pattern, std::uint16_t mask, int* error = nullptr) {
    platform::DirSearch search;
    platform::SearchRec rec;
    std::vector<std::string> names;
    int result = platform::FindFirst(pattern, mask, search, rec);
    if (error != nullptr) *error = result;
    while (result == 0) {
      names.push_back(rec.name);
      result = platform::FindNext(search, rec);
    }
    // A walk that found something must finish with "no more files"; another code would mean it
    // broke off early and the list is incomplete.
    if (!names.empty()) {
      EXPECT_EQ(result, platform::kDosNoMoreFiles);
    }
    return names;
  }
};

TEST_F(DirSearchTest, AttributeMaskDecidesWhichEntriesAreReturned) {
  Put("D/file.txt");
  Put("D/.hidden");
  MakeDir("D/Sub");
  using V = std::vector<std::string>;
  struct Case {
    std::uint16_t mask;
    V names;
  };
  // The mask adds kinds of entries to the normal files rather than selecting only those kinds,
  // which is why file.txt is in each list. A leading dot makes a file hidden, but "." and ".."
  // count as directories. 47 is 63 without the directory bit, 16.
  const Case cases[] = {
      {0, V{"file.txt"}},                                     // normal files only
      {platform::kAttrHidden, V{".hidden", "file.txt"}},
      {47, V{".hidden", "file.txt"}},                         // everything but directories
      {platform::kAttrDirectory, V{".", "..", "file.txt", "Sub"}},
      {63, V{".", "..", ".hidden", "file.txt", "Sub"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Names("D\\*.*", c.mask), c.names) << "mask " << c.mask;
  }
  EXPECT_EQ(Names("D\\*", 63), Names("D\\*.*", 63));
  // A name without wildcards passes through the same attribute filter as a pattern does.
  EXPECT_EQ(Names("D\\SUB", 47), V{}) << "a directory is not found without the directory attribute";
  EXPECT_EQ(Names("D\\SUB", 63), V{"Sub"});
}

TEST_F(DirSearchTest, EntriesCarryAttributesSizeAndTime) {
  Put("ro.txt", "12345");
  chmod((root_ + "/ro.txt").c_str(), 0444);
  MakeDir("DIR");
  platform::DirSearch search;
  platform::SearchRec rec;
  ASSERT_EQ(platform::FindFirst("RO.TXT", 63, search, rec), 0);
  EXPECT_EQ(rec.name, "ro.txt");
  EXPECT_EQ(rec.attr, platform::kAttrReadOnly | platform::kAttrArchive);
  EXPECT_EQ(rec.size, 5u);
  // The exact time of creation is unknown here; a year of 2020 or later is enough to show that the
  // stamp is not the 1980 clamp.
  const platform::DateTime stamp = platform::UnpackDosTime(rec.time);
  EXPECT_GE(stamp.year, 2020);
  // The same search and record are used again, so FindFirst must start afresh and leave nothing of
  // the previous entry, such as its size of 5.
  ASSERT_EQ(platform::FindFirst("dir", 63, search, rec), 0);
  EXPECT_EQ(rec.attr, platform::kAttrDirectory);
  EXPECT_EQ(rec.size, 0u);
}

TEST_F(DirSearchTest, DotEntriesComeFirstThenUpperCasedNameThenExactName) {
  // "b.TXT" and "B.txt" are equal in upper case, so the exact name decides and 'B' (0x42) precedes
  // 'b' (0x62). The underscore (0x5F) lies between the upper and lower case letters, so its place
  // shows which case the sort uses.
  for (const char* name : {"b.TXT", "B.txt", "a.txt", "C", "_x", "10"}) Put(std::string("D/") + name);
  EXPECT_EQ(Names("D\\*.*", platform::kAttrDirectory),
            (std::vector<std::string>{".", "..", "10", "a.txt", "B.txt", "b.TXT", "C", "_x"}))
      << "'_' sorts after the letters as upper case, 'a.txt' as A.TXT";
}

TEST_F(DirSearchTest, DotEntriesOnlyWhenThePatternMatchesThem) {
  Put("D/x.txt");
  EXPECT_EQ(Names("D\\*.TXT", 63), std::vector<std::string>{"x.txt"});
  EXPECT_EQ(Names("D\\.", 63), std::vector<std::string>{"."});
  // Mapping C: to D makes the same directory a drive's root, where even a mask that admits
  // directories gives no dot entries.
  platform::CurrentSettings().drives['C'] = root_ + "/D";
  EXPECT_EQ(Names("C:\\*.*", 63), std::vector<std::string>{"x.txt"}) << "a drive's root has no dot entries";
}

TEST_F(DirSearchTest, NothingFoundGives18AndAMissingDirectory3) {
  Put("D/x.txt");
  int error = 0;
  Names("D\\*.ZIP", 63, &error);
  EXPECT_EQ(error, platform::kDosNoMoreFiles);
  Names("NOSUCH\\*.*", 63, &error);
  EXPECT_EQ(error, platform::kDosPathNotFound);
  Names("Q:\\*.*", 63, &error);
  EXPECT_EQ(error, platform::kDosPathNotFound) << "unmapped drive";
  Names("D\\X.TXT\\*.*", 63, &error);
  EXPECT_EQ(error, platform::kDosPathNotFound) << "a file is not a directory";
  // Asked for alone, the volume attribute does not bring in normal files as the other masks do:
  // x.txt matches the pattern and is still left out.
  Names("D\\*.*", platform::kAttrVolumeId, &error);
  EXPECT_EQ(error, platform::kDosNoMoreFiles) << "no volume label";
}

TEST_F(DirSearchTest, EntriesThatCannotBeExaminedOrNamedAreSkipped) {
  Put("D/good.txt");
  ASSERT_EQ(symlink("/nonexistent/target", (root_ + "/D/dangling").c_str()), 0);
  // The backslash is part of this one file's name. Joined to its directory it would read as
  // D\..\CONFIG.SL2, which is a different file one level up.
  Put("D/..\\CONFIG.SL2");  // a POSIX name no DOS path can name
  EXPECT_EQ(Names("D\\*.*", 47), std::vector<std::string>{"good.txt"});
}

TEST_F(DirSearchTest, AnyFileNamedAnswersAsTheSearchDoes) {
  Put("P/unzip");
  Put("P/Lha");
  MakeDir("P/arj");
  MakeDir("P/ZOO");
  Put("P/zoo");  // a case twin of a directory
  ASSERT_EQ(symlink("/nonexistent/target", (root_ + "/P/dangling").c_str()), 0);
  struct Case {
    const char* path;
    bool found;
  };
  // A directory does not count as a file, so "arj" is not found, but "ZOO" is, through the file
  // "zoo" that differs only in case.
  const Case cases[] = {
      {"P\\unzip", true},   {"P\\UNZIP", true},     {"P\\lha", true},       {"P\\arj", false},
      {"P\\ZOO", true},     {"P\\zoo", true},       {"P\\dangling", false}, {"P\\nosuch", false},
      {"P\\un?ip", true},   {"P\\.", false},        {"NOSUCH\\unzip", false}, {"P\\", false},
      {"p\\unzip", true},   {"p\\UNZIP", true},     {"P\\Lha\\x", false},   // a directory in the other case; a file
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::AnyFileNamed(c.path), c.found) << c.path;
    // Mask 47 leaves directories out, which makes the full search an independent answer to the
    // same question.
    EXPECT_EQ(platform::AnyFileNamed(c.path), !Names(c.path, 47).empty()) << c.path << " as the search finds it";
  }
}

}  // namespace
