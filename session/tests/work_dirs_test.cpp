// The tree removal, run against an in-memory directory tree that records every operation.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "session/work_dirs.h"

namespace {

using platform::DirSearch;
using platform::SearchRec;

// Path (as the removal names it) -> attributes. Directories hold the entries whose path begins with
// theirs and a backslash.
std::map<std::string, std::uint8_t> tree;
// Holds only the erases and directory removals that succeeded, in call order; searches and
// attribute changes leave no entry.
std::vector<std::string> log;

// A path without a backslash has the empty string as its parent: "W\A\X" gives "W\A", "W" gives
// "".
std::string ParentOf(const std::string& path) {
  const auto slash = path.rfind('\\');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

int FakeFindNext(DirSearch& search, SearchRec& rec);

int FakeFindFirst(const std::string& pattern, std::uint16_t mask, DirSearch& search, SearchRec& rec) {
  search = DirSearch{};
  const std::string suffix = "\\*.*";
  EXPECT_TRUE(pattern.size() > suffix.size() &&
              pattern.compare(pattern.size() - suffix.size(), suffix.size(), suffix) == 0)
      << pattern;
  const std::string dir = pattern.substr(0, pattern.size() - suffix.size());
  // Keys are matched exactly, so a path still carrying its ".\" prefix ends here as not found.
  if (tree.count(dir) == 0) return platform::kDosPathNotFound;
  constexpr std::uint8_t kSelective =
      platform::kAttrHidden | platform::kAttrSystem | platform::kAttrDirectory;
  // The map iterates in key order, which fixes the search order the tests expect. Matches are
  // copied into the search, so erasing from the tree between two calls cannot disturb it.
  for (const auto& [path, attr] : tree) {
    if (ParentOf(path) != dir) continue;
    // Hidden, system and directory entries appear only when the mask asks for them; read-only and
    // archive never exclude an entry. A hidden directory searched with the directory bit alone is
    // skipped.
    if ((attr & kSelective & ~mask) != 0) continue;
    search.entries.push_back({path.substr(dir.size() + 1), attr, 0, 0});
  }
  // An existing directory without matches therefore reports no more files, not path not found.
  return FakeFindNext(search, rec);
}

int FakeFindNext(DirSearch& search, SearchRec& rec) {
  if (search.next >= search.entries.size()) return platform::kDosNoMoreFiles;
  rec = search.entries[search.next++];
  return 0;
}

void FakeMakeWritable(const std::string& path) {
  auto it = tree.find(path);
  if (it != tree.end()) it->second &= ~platform::kAttrReadOnly;
}

// A failed ASSERT leaves only this function, so the tree and log stay unchanged and the test runs
// on.
void FakeErase(const std::string& path) {
  auto it = tree.find(path);
  ASSERT_NE(it, tree.end()) << path;
  ASSERT_EQ(it->second & platform::kAttrDirectory, 0) << path;
  // As DOS: a read-only file cannot be erased.
  ASSERT_EQ(it->second & platform::kAttrReadOnly, 0) << "read-only " << path;
  tree.erase(it);
  log.push_back("erase " + path);
}

void FakeRemoveDirectory(const std::string& path) {
  auto it = tree.find(path);
  ASSERT_NE(it, tree.end()) << path;
  // Looks for a direct child anywhere in the tree, so a directory can go only after its contents.
  for (const auto& entry : tree) ASSERT_NE(ParentOf(entry.first), path) << "not empty: " << path;
  tree.erase(it);
  log.push_back("rmdir " + path);
}

// Initialised by position: the last three functions share one signature, so their order here needs
// care.
constexpr TreeOps kFakeOps{FakeFindFirst, FakeFindNext, FakeMakeWritable, FakeErase,
                           FakeRemoveDirectory};

constexpr std::uint8_t kDir = platform::kAttrDirectory;
constexpr std::uint8_t kFile = platform::kAttrArchive;

class RemoveTreeTest : public ::testing::Test {
 protected:
  // The tree and log are globals shared by all the tests, so each test must start with both empty.
  void SetUp() override {
    tree.clear();
    log.clear();
  }
};

TEST_F(RemoveTreeTest, ErasesFilesBeforeDirectoriesAndEachDirectoryOnceDepthFirst) {
  tree = {{"TEMP$$.$$", kDir},
          {"TEMP$$.$$\\A.TXT", kFile},
          {"TEMP$$.$$\\SUB", kDir},
          {"TEMP$$.$$\\SUB\\B.TXT", kFile}};
  RemoveTreeWith(".\\TEMP$$.$$", kFakeOps);
  const std::vector<std::string> expected = {"erase TEMP$$.$$\\A.TXT", "erase TEMP$$.$$\\SUB\\B.TXT",
                                             "rmdir TEMP$$.$$\\SUB", "rmdir TEMP$$.$$"};
  EXPECT_EQ(log, expected);
  EXPECT_TRUE(tree.empty());
}

TEST_F(RemoveTreeTest, RemovesNestedTreesInSearchOrder) {
  tree = {{"W", kDir},           {"W\\A", kDir},        {"W\\A\\X", kDir},
          {"W\\A\\X\\1.BIN", kFile}, {"W\\A\\2.BIN", kFile}, {"W\\B", kDir},
          {"W\\Z.TXT", kFile}};
  RemoveTreeWith("W", kFakeOps);
  // Files go before subdirectories at each level: W\Z.TXT is first although it sorts last, and W\A
  // loses 2.BIN before X is entered.
  const std::vector<std::string> expected = {
      "erase W\\Z.TXT", "erase W\\A\\2.BIN", "erase W\\A\\X\\1.BIN", "rmdir W\\A\\X",
      "rmdir W\\A",     "rmdir W\\B",        "rmdir W"};
  EXPECT_EQ(log, expected);
  EXPECT_TRUE(tree.empty());
}

// What an un-archiver can leave must never keep the work directory in place.
TEST_F(RemoveTreeTest, RemovesHiddenSystemAndReadOnlyEntries) {
  constexpr std::uint8_t kHidden = platform::kAttrHidden;
  constexpr std::uint8_t kSystem = platform::kAttrSystem;
  constexpr std::uint8_t kReadOnly = platform::kAttrReadOnly;
  // The read-only files pass FakeErase only if they were made writable first.
  tree = {{"T", kDir},
          {"T\\.HIDDEN", kDir | kHidden},
          {"T\\.HIDDEN\\IN.TXT", kFile | kReadOnly},
          {"T\\SYS", kDir | kSystem},
          {"T\\SYS\\F", kFile | kSystem | kHidden},
          {"T\\LOCKED", kDir | kReadOnly},
          {"T\\LOCKED\\G", kFile},
          {"T\\RO.TXT", kFile | kReadOnly}};
  RemoveTreeWith("T", kFakeOps);
  EXPECT_TRUE(tree.empty());
  // Guards the call to back(), which is undefined on an empty vector.
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), "rmdir T");
}

TEST_F(RemoveTreeTest, EmptyDirectoryIsRemovedAlone) {
  tree = {{"TEMP$$.DL", kDir}};
  RemoveTreeWith(".\\TEMP$$.DL", kFakeOps);
  EXPECT_EQ(log, std::vector<std::string>{"rmdir TEMP$$.DL"});
}

}  // namespace
