// Removing a work directory by descriptor: the order of the removals, the names no directory search
// shows, depth past what a path can name, and what still cannot go.
#include "platform/tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/tests/scratch.h"

namespace {

// A RemovalObserver is a plain function pointer and cannot capture anything, so the record has to
// live outside the tests. It must be emptied before each walk whose order is compared.
std::vector<std::string> removals;
void Record(const std::string& path, bool directory) { removals.push_back((directory ? "rmdir " : "erase ") + path); }

class TreeRemoval : public ScratchDir {
 protected:
  void SetUp() override {
    ScratchDir::SetUp();
    removals.clear();
  }
};

TEST_F(TreeRemoval, FilesGoFirstThenEachSubdirectoryDepthFirstInSearchOrder) {
  struct Case {
    std::vector<std::string> files, dirs;
    std::vector<std::string> expected;
  };
  // In the second case Z.TXT goes before A is entered, and 2.BIN before A/X, because a directory
  // loses its files before the walk descends. A is finished and removed before B is entered. The
  // closing "rmdir " has an empty path: it is the removed directory itself.
  const Case cases[] = {
      {{"A.TXT", "SUB/B.TXT"}, {"SUB"}, {"erase A.TXT", "erase SUB/B.TXT", "rmdir SUB", "rmdir "}},
      {{"A/X/1.BIN", "A/2.BIN", "Z.TXT"},
       {"A/X", "B"},
       {"erase Z.TXT", "erase A/2.BIN", "erase A/X/1.BIN", "rmdir A/X", "rmdir A", "rmdir B", "rmdir "}},
      // Letter case does not decide the order; the exact name breaks a tie.
      {{"b", "A", "a"}, {}, {"erase A", "erase a", "erase b", "rmdir "}},
      {{}, {}, {"rmdir "}},
  };
  for (const Case& c : cases) {
    removals.clear();
    MakeDir("W");
    for (const std::string& dir : c.dirs) MakeDir("W/" + dir);
    for (const std::string& file : c.files) Put("W/" + file);
    EXPECT_EQ(platform::RemoveWholeTree("W", Record), 0);
    EXPECT_EQ(removals, c.expected);
    EXPECT_FALSE(Exists("W"));
  }
}

// Its names take the directory reader several reads of the system's listing.
TEST_F(TreeRemoval, ADirectoryOfMoreNamesThanOneReadHoldsGoesWhole) {
  MakeDir("W");
  const int count = 1500;
  for (int i = 0; i < count; ++i) Put("W/" + std::string(150, 'n') + std::to_string(i));
  EXPECT_EQ(platform::RemoveWholeTree("W", Record), 0);
  EXPECT_EQ(removals.size(), static_cast<std::size_t>(count) + 1);
  EXPECT_FALSE(Exists("W"));
}

TEST_F(TreeRemoval, EveryLinuxNameGoesAndNoLinkIsFollowed) {
  // The links made below lead here. Both files must still read "keep" at the end, which shows that
  // the links went as names and were not entered.
  Put("outside/secret", "keep");
  MakeDir("outside/dir");
  Put("outside/dir/inner", "keep");
  MakeDir("T/.hidden");
  Put("T/.hidden/f");
  Put("T/A\\B.TXT");
  Put(std::string("T/CR\rZZ"));
  Put(std::string("T/\x1b[2J"));
  Put("T/*");
  Put("T/-rf");
  ASSERT_EQ(symlink((root_ + "/outside/secret").c_str(), "T/link_file"), 0);
  ASSERT_EQ(symlink((root_ + "/outside/dir").c_str(), "T/link_dir"), 0);
  ASSERT_EQ(mkfifo("T/fifo", 0600), 0);
  MakeDir("T/closed/inner");
  Put("T/closed/inner/f");
  // Rights are taken away from the inside out, since without search rights on T/closed an ordinary
  // user could no longer reach what is in it. The walk gives each directory its owner rights back
  // before opening it; the file needs none, because unlinking depends on the rights of its
  // directory.
  chmod("T/closed/inner/f", 0);
  chmod("T/closed/inner", 0);
  chmod("T/closed", 0);

  // Only this argument is translated as a DOS path. The names found below it go to unlinkat
  // unchanged, so the backslash in A\B.TXT stays part of the name.
  EXPECT_EQ(platform::RemoveWholeTree(".\\T"), 0);
  EXPECT_FALSE(Exists("T"));
  EXPECT_EQ(Read("outside/secret"), "keep");
  EXPECT_EQ(Read("outside/dir/inner"), "keep");
}

TEST_F(TreeRemoval, ATreeDeeperThanAPathCanNameGoes) {
  // 40 levels of 200 characters: the path of the deepest file is past 8,000 bytes.
  MakeDir("T");
  int fd = open("T", O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  const std::string name(200, 'd');
  for (int level = 0; level < 40; ++level) {
    ASSERT_EQ(mkdirat(fd, name.c_str(), 0700), 0);
    // Linux refuses a path longer than 4,096 bytes, so each level is made and opened relative to
    // its parent's descriptor. The parent is closed once the child is open, which keeps one
    // directory open at a time.
    const int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
    close(fd);
    fd = next;
    ASSERT_GE(fd, 0);
  }
  const int file = openat(fd, "deep.txt", O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(file, 0);
  close(file);
  close(fd);

  EXPECT_EQ(platform::RemoveWholeTree("T"), 0);
  EXPECT_FALSE(Exists("T"));
}

TEST_F(TreeRemoval, NothingThereIsNothingToDoAndAFileIsRemovedAsItIs) {
  // A path that cannot be found counts as success, so a caller need not check for it first.
  EXPECT_EQ(platform::RemoveWholeTree("NOSUCH"), 0);
  EXPECT_EQ(platform::RemoveWholeTree("NOSUCH\\DEEPER"), 0);
  Put("F");
  EXPECT_EQ(platform::RemoveWholeTree("F"), 0);
  EXPECT_FALSE(Exists("F"));
}

TEST_F(TreeRemoval, WhatCannotGoIsMovedAsideBesideIt) {
  Put("T/stuck");
  Put("T/free");
  // An immutable file stands for a fault of the file system; not every file system has the flag.
  if (std::system("chattr +i T/stuck 2>/dev/null") != 0) GTEST_SKIP() << "no immutable files here";
  // The immutable file makes unlinkat fail, and then the rmdir of T fails too because T is not
  // empty. The first errno is the one kept and turned into the DOS error.
  const int error = platform::RemoveWholeTree("T");
  EXPECT_NE(error, 0);
  EXPECT_FALSE(Exists("T/free")) << "the walk goes on past the failure";

  std::string moved_to;
  // Renaming T changes its parent directory and not the immutable file inside, so it works where
  // removal did not.
  ASSERT_TRUE(platform::MoveAside("T", moved_to));
  EXPECT_EQ(moved_to, ".T.leftover-1");
  EXPECT_FALSE(Exists("T"));
  MakeDir("T");
  Put("T/stuck");
  std::system("chattr +i T/stuck");
  // The rename refuses to replace an existing name, so the taken leftover-1 makes MoveAside try
  // the next number.
  ASSERT_TRUE(platform::MoveAside("T", moved_to));
  EXPECT_EQ(moved_to, ".T.leftover-2") << "an earlier leftover is kept";
  // Both leftovers still hold an immutable file; unless the flag is cleared, the scratch directory
  // cannot be deleted.
  std::system(("chattr -R -i '" + root_ + "'").c_str());
}

}  // namespace
