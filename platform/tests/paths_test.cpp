/*
 * Checks the translation between DOS path names and host paths in both directions, and the form in
 * which the program sees PATH. The path tests share one small directory tree with two drives
 * mapped onto it. Conversion reads the process-wide drive map and, for names without a root, the
 * process's current directory, so a test that changes either must do so before the call it checks.
 * The environment tests use no fixture and put PATH back themselves.
 */
#include "platform/paths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "platform/paths_internal.h"
#include "platform/runtime.h"
#include "scratch.h"

namespace {

// C: and D: are sibling directories, so a '..' that escaped from C: would reach cd and be noticed.
class Paths : public ScratchDir {
 protected:
  void SetUp() override {
    // The base goes first: it sets root_ and clears the drive map, which would wipe entries made
    // earlier.
    ScratchDir::SetUp();
    MakeDir("bbs/Files");
    // 'G' (0x47) sorts before 'g' (0x67), so Game.ZIP is the first match for GAME.ZIP. The host
    // file system must tell case apart, or these two calls write one file.
    Put("bbs/Files/Game.ZIP");
    Put("bbs/Files/game.zip");  // two names that differ only in case: the first in name order wins
    Put("cd/readme.txt");
    platform::CurrentSettings().drives['C'] = root_ + "/bbs";
    platform::CurrentSettings().drives['D'] = root_ + "/cd";
  }
};

TEST_F(Paths, ConvertsDosPathsThroughTheDriveMapIgnoringCase) {
  struct Case {
    std::string dos;
    std::string host;  // "" means: relative to the scratch root, given below
  };
  const std::string r = root_;
  // In C:\FILES\..\..\..\FILES the first '..' leaves FILES for the drive's root, the other two
  // have no effect there, and the last FILES is matched to Files.
  const Case cases[] = {
      {"C:\\FILES\\GAME.ZIP", r + "/bbs/Files/Game.ZIP"},   // absent exactly, first of Game.ZIP/game.zip
      {"C:\\files\\Game.ZIP", r + "/bbs/Files/Game.ZIP"},   // exact name preferred
      {"c:\\files\\game.zip", r + "/bbs/Files/game.zip"},
      {"C:\\FILES\\NEW.TXT", r + "/bbs/Files/NEW.TXT"},     // a new name is kept as given
      {"D:\\README.TXT", r + "/cd/readme.txt"},
      {"C:\\FILES\\..\\..\\..\\FILES", r + "/bbs/Files"},   // '..' stops at the drive's root
      {"C:\\.\\FILES\\.\\", r + "/bbs/Files"},
      {"C:\\", r + "/bbs"},
      {"BBS\\FILES\\GAME.ZIP", "bbs/Files/Game.ZIP"},       // relative stays relative
      {".\\BBS\\..\\CD\\README.TXT", "cd/readme.txt"},
      {"..\\ORVANE-NO-SUCH-ENTRY", "../ORVANE-NO-SUCH-ENTRY"},  // outside the scratch root: a name nobody has
      {r + "/BBS/files", r + "/bbs/Files"},                 // a host path, matched too
  };
  for (const Case& c : cases) {
    std::string host;
    // Starting at -1 shows that success stores 0 and does not merely leave the variable alone.
    int error = -1;
    ASSERT_TRUE(platform::ToHostPath(c.dos, host, error)) << c.dos;
    EXPECT_EQ(error, 0);
    EXPECT_EQ(host, c.host) << c.dos;
  }
}

// FILES stays FILES although only Files exists, and directories that do not exist, such as A, are
// accepted. ToHostPath would refuse a missing directory with error 3.
TEST_F(Paths, ExactHostPathMapsTheDriveAndAppliesDotsWithoutLookingAnythingUp) {
  const std::string r = root_;
  struct Case {
    std::string dos;
    std::string host;
  };
  const Case cases[] = {
      {"C:\\FILES\\GAME.ZIP", r + "/bbs/FILES/GAME.ZIP"},  // as written, no case matching
      {"c:/Files//x\\\\y\\", r + "/bbs/Files/x/y"},     // doubled and trailing separators
      {"C:\\.\\A\\.\\B", r + "/bbs/A/B"},
      {"C:\\A\\..\\..\\B", r + "/bbs/B"},                  // '..' stops at the drive's root
      {"C:\\", r + "/bbs"},
      {"C:", r + "/bbs"},                                     // the scratch root is not on C:
      {"\\TMP\\X", "/TMP/X"},
      {"/a/./b/../c", "/a/c"},
      {"A\\B", "A/B"},
      {".", "."},
      {".\\A\\.", "A"},
      {"A\\..\\B", "B"},
  };
  for (const Case& c : cases) {
    std::string host;
    int error = -1;
    ASSERT_TRUE(platform::ExactHostPath(c.dos, host, error)) << c.dos;
    EXPECT_EQ(error, 0);
    EXPECT_EQ(host, c.host) << c.dos;
  }
  std::string host;
  int error = 0;
  // An unmapped drive still fails here, as there is no host directory to put in its place.
  EXPECT_FALSE(platform::ExactHostPath("E:\\X", host, error));
  EXPECT_EQ(error, 3);
}

// Only the last part of a name may be missing. The last case fails because GAME.ZIP, a file,
// stands where a directory is needed.
TEST_F(Paths, UnmappedDriveAndMissingDirectoryAreDosError3) {
  for (const char* dos : {"E:\\FILES\\GAME.ZIP", "E:GAME.ZIP", "C:\\NOSUCH\\GAME.ZIP", "BBS\\NOSUCH\\X",
                          "C:\\FILES\\GAME.ZIP\\X"}) {
    std::string host;
    int error = 0;
    EXPECT_FALSE(platform::ToHostPath(dos, host, error)) << dos;
    EXPECT_EQ(error, 3) << dos;
    try {
      platform::HostPathOrRaise(dos);
      // ADD_FAILURE lets the loop go on to the remaining names, where FAIL would leave the test.
      ADD_FAILURE() << "no run-time error for " << dos;
    } catch (const platform::RunError& e) {
      EXPECT_EQ(e.code, 3);
    }
  }
}

TEST_F(Paths, DriveRelativeNameStartsInTheCurrentDirectoryOnThatDrive) {
  // This directory lies below C:'s root but not below D:'s, which is why the two drives start
  // differently.
  std::filesystem::current_path(root_ + "/bbs/Files");
  std::string host;
  int error = 0;
  ASSERT_TRUE(platform::ToHostPath("C:GAME.ZIP", host, error));
  EXPECT_EQ(host, root_ + "/bbs/Files/Game.ZIP");
  ASSERT_TRUE(platform::ToHostPath("D:README.TXT", host, error));
  EXPECT_EQ(host, root_ + "/cd/readme.txt") << "another drive starts at its root";
}

TEST_F(Paths, ExpandGivesUpperCaseDosFormOnAMappedDriveElseTheHostPath) {
  std::filesystem::current_path(root_ + "/bbs");
  EXPECT_EQ(platform::ExpandPath(".\\TEMP$$.$$"), "C:\\TEMP$$.$$");
  EXPECT_EQ(platform::ExpandPath("files\\game.zip"), "C:\\FILES\\GAME.ZIP");
  EXPECT_EQ(platform::ExpandPath(".."), "C:\\") << "'..' stops at the drive's root";
  std::string host;
  int error = 0;
  // Both '..' are used up at C:'s root, leaving CD\README.TXT to be sought in bbs, although
  // ../cd/readme.txt exists on the host.
  EXPECT_FALSE(platform::ToHostPath("..\\..\\CD\\README.TXT", host, error))
      << "nor does a relative path climb above it: CD is looked for on C:";
  EXPECT_EQ(error, 3);
  std::filesystem::current_path(root_ + "/bbs/Files");
  // bbs/Files is one level deep, so one of the three '..' survives in the relative result.
  ASSERT_TRUE(platform::ToHostPath("..\\..\\..\\X", host, error));
  EXPECT_EQ(host, "../X") << "one level up to the drive's root, no further";
  std::filesystem::current_path(root_ + "/bbs");
  EXPECT_EQ(platform::ExpandPath("D:\\x\\..\\y"), "D:\\Y");
  // With no drive to name, the result is the absolute host path with its case kept. Dots are still
  // resolved, even through Sub, which does not exist.
  platform::CurrentSettings().drives.clear();
  EXPECT_EQ(platform::ExpandPath(".\\TEMP$$.$$"), root_ + "/bbs/TEMP$$.$$");
  EXPECT_EQ(platform::ExpandPath("Sub\\..\\Name"), root_ + "/bbs/Name");
}

// The current directory lies under both C: and E:, so C:\FILES\A.ZIP would also name the file.
TEST_F(Paths, DeepestMappingWinsWhenDrivesNest) {
  platform::CurrentSettings().drives['E'] = root_ + "/bbs/Files";
  std::filesystem::current_path(root_ + "/bbs/Files");
  EXPECT_EQ(platform::ExpandPath("A.ZIP"), "E:\\A.ZIP");
}

TEST(Environment, PathIsPresentedWithSemicolons) {
  const char* old = std::getenv("PATH");
  // Copied before setenv, which may invalidate the pointer from getenv.
  const std::string saved = old != nullptr ? old : "";
  setenv("PATH", "/usr/local/bin:/usr/bin:/bin", 1);
  EXPECT_EQ(platform::GetEnvironment("PATH"), "/usr/local/bin;/usr/bin;/bin");
  setenv("PATH", saved.c_str(), 1);
  EXPECT_EQ(platform::GetEnvironment("ORVANE_SURELY_UNSET_VARIABLE"), "");
}

TEST(Environment, NoPathMeansTheSystemsDefaultCommandPath) {
  const char* old = std::getenv("PATH");
  const std::string saved = old != nullptr ? old : "";
  std::string wanted = platform::DefaultCommandPath();
  ASSERT_NE(wanted.find("/bin"), std::string::npos) << wanted;
  // DefaultCommandPath separates with colons, while GetEnvironment presents semicolons.
  std::replace(wanted.begin(), wanted.end(), ':', ';');
  unsetenv("PATH");
  EXPECT_EQ(platform::GetEnvironment("PATH"), wanted) << "unset";
  setenv("PATH", "", 1);
  EXPECT_EQ(platform::GetEnvironment("PATH"), wanted) << "empty";
  setenv("PATH", saved.c_str(), 1);
}

}  // namespace
