// The sweep of the extraction directory: nothing left in it may lead outside, and the door can
// read, write and remove everything that stays.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "archive/tests/archive_scratch.h"
#include "platform/sweep.h"

namespace {

using archive_test::GetFile;
using archive_test::PutFile;
using archive_test::ScratchDir;
using archive_test::Shell;
namespace fs = std::filesystem;

constexpr const char* kDir = "TEMP$$.$$";

// Every entry below the directory with its kind, so one comparison shows what stayed.
std::vector<std::string> Tree(const fs::path& top) {
  std::vector<std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(top)) {
    const fs::file_status status = entry.symlink_status();
    const char* kind = fs::is_directory(status) ? "dir " : fs::is_regular_file(status) ? "file " : "other ";
    entries.push_back(kind + entry.path().lexically_relative(top).string());
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

bool HasRights(const fs::path& path, fs::perms rights) {
  return (fs::symlink_status(path).permissions() & rights) == rights;
}

TEST(ExtractionSafety, RemovesAllButFilesAndDirectoriesAndOpensTheRest) {
  ScratchDir scratch;
  PutFile("outside/secret", "SECRET");
  PutFile(std::string(kDir) + "/keep.txt", "keep");
  PutFile(std::string(kDir) + "/sub/deeper/file", "deep");
  fs::create_symlink(scratch.root() / "outside/secret", std::string(kDir) + "/abs_link");
  fs::create_symlink("../outside/secret", std::string(kDir) + "/sub/rel_link");
  fs::create_symlink(scratch.root() / "outside", std::string(kDir) + "/dir_link");
  fs::create_symlink("nowhere", std::string(kDir) + "/dangling");
  ASSERT_TRUE(Shell(std::string("mkfifo '") + kDir + "/sub/deeper/fifo'"));
  PutFile(std::string(kDir) + "/locked/inner/file", "locked");
  fs::permissions(std::string(kDir) + "/locked/inner/file", fs::perms::none);
  fs::permissions(std::string(kDir) + "/locked/inner", fs::perms::none);
  fs::permissions(std::string(kDir) + "/locked", fs::perms::none);
  fs::permissions(std::string(kDir) + "/keep.txt", fs::perms::owner_read);

  platform::MakeExtractionSafe(kDir);

  EXPECT_EQ(Tree(kDir), (std::vector<std::string>{"dir locked", "dir locked/inner", "dir sub", "dir sub/deeper",
                                                   "file keep.txt", "file locked/inner/file",
                                                   "file sub/deeper/file"}));
  for (const char* dir : {"locked", "locked/inner", "sub", "sub/deeper"}) {
    EXPECT_TRUE(HasRights(fs::path(kDir) / dir, fs::perms::owner_all)) << dir;
  }
  for (const char* file : {"keep.txt", "locked/inner/file", "sub/deeper/file"}) {
    EXPECT_TRUE(HasRights(fs::path(kDir) / file, fs::perms::owner_read | fs::perms::owner_write)) << file;
  }
  EXPECT_EQ(GetFile(std::string(kDir) + "/locked/inner/file"), "locked");
  EXPECT_EQ(GetFile("outside/secret"), "SECRET");
}

// A command line is split at blanks and double quotes: such a member name would reach a program
// as several names, one of them perhaps the host's file beside the door.
TEST(ExtractionSafety, NamesThatWouldSplitOnACommandLineAreRenamed) {
  ScratchDir scratch;
  const std::string d = std::string(kDir) + "/";
  PutFile(d + "x USER.SL2", "member one");
  PutFile(d + "a\"b\"c", "member two");
  PutFile(d + "tab\there", "member three");
  PutFile(d + "two words.txt", "taken name");
  PutFile(d + "two_words.txt", "already safe");
  PutFile(d + "my dir/in side", "nested");
  fs::create_symlink("/etc/passwd", d + "link with blanks");

  platform::MakeExtractionSafe(kDir);

  EXPECT_EQ(Tree(kDir), (std::vector<std::string>{"dir my_dir", "file a_b_c", "file my_dir/in_side", "file tab_here",
                                                  "file two_words.txt", "file two_words~1.txt",
                                                  "file x_USER.SL2"}));
  EXPECT_EQ(GetFile(d + "x_USER.SL2"), "member one");
  EXPECT_EQ(GetFile(d + "two_words.txt"), "already safe");
  EXPECT_EQ(GetFile(d + "two_words~1.txt"), "taken name");
  EXPECT_EQ(GetFile(d + "my_dir/in_side"), "nested");
}

TEST(ExtractionSafety, ClosedOffDirectoryItselfIsOpened) {
  ScratchDir scratch;
  PutFile(std::string(kDir) + "/member", "m");
  fs::permissions(kDir, fs::perms::none);
  platform::MakeExtractionSafe(kDir);
  EXPECT_TRUE(HasRights(kDir, fs::perms::owner_all));
  EXPECT_EQ(Tree(kDir), (std::vector<std::string>{"file member"}));
}

TEST(ExtractionSafety, HardLinkToAFileOutsideGoesAndTheFileOutsideIsUntouched) {
  ScratchDir scratch;
  PutFile("outside/USER.SL2", "callers");
  fs::permissions("outside/USER.SL2", fs::perms::owner_read);
  fs::create_directory(kDir);
  fs::create_hard_link("outside/USER.SL2", std::string(kDir) + "/users");
  // Two names of one member, both inside, are a member like any other.
  PutFile(std::string(kDir) + "/twin_a", "twin");
  fs::permissions(std::string(kDir) + "/twin_a", fs::perms::none);
  fs::create_directory(std::string(kDir) + "/sub");
  fs::create_hard_link(std::string(kDir) + "/twin_a", std::string(kDir) + "/sub/twin_b");

  platform::MakeExtractionSafe(kDir);

  EXPECT_EQ(Tree(kDir), (std::vector<std::string>{"dir sub", "file sub/twin_b", "file twin_a"}));
  EXPECT_TRUE(HasRights(std::string(kDir) + "/twin_a", fs::perms::owner_read | fs::perms::owner_write));
  EXPECT_EQ(fs::status("outside/USER.SL2").permissions() & fs::perms::all, fs::perms::owner_read);
  EXPECT_EQ(GetFile("outside/USER.SL2"), "callers");
}

TEST(ExtractionSafety, NamesTheDoorCannotHandleAreRenamedAndCaseTwinsKeptApart) {
  ScratchDir scratch;
  const std::string d = std::string(kDir) + "/";
  const std::string long_name = std::string(250, 'L') + ".TXT";
  struct Case {
    std::string name, renamed;
  };
  const Case cases[] = {
      {"A\\B.TXT", "A_B.TXT"},    // a DOS separator
      {"CR\rZZ", "CR_ZZ"},         // would move the caller's cursor
      {"BS\b\b", "BS__"},
      {"\x1b[2J", "_[2J"},         // a terminal escape
      {"DEL\x7f", "DEL_"},
      {"*", "_"},                  // wildcards that a program would expand again
      {"?", "_~1"},
      {"a?c", "a_c"},
      {"abc", "abc"},
      {"README.TXT", "README.TXT"},  // case twins: the first in the search order keeps its name
      {"ReadMe.txt", "ReadMe~1.txt"},
      {"readme.txt", "readme~2.txt"},
      {long_name, long_name},
      {std::string(250, 'l') + ".txt", std::string(249, 'l') + "~1.txt"},  // kept within 255 bytes
  };
  for (const Case& c : cases) PutFile(d + c.name, "content of " + c.name);
  PutFile(d + "Sub/x", "in Sub");
  PutFile(d + "SUB/x", "in SUB");

  platform::MakeExtractionSafe(kDir);

  for (const Case& c : cases) {
    EXPECT_EQ(GetFile(d + c.renamed), "content of " + c.name) << c.renamed;
  }
  EXPECT_EQ(GetFile(d + "SUB/x"), "in SUB");
  EXPECT_EQ(GetFile(d + "Sub~1/x"), "in Sub");
  EXPECT_EQ(Tree(kDir).size(), std::size(cases) + 4);
}

// Many names that all become the same safe name, beside the safe names of their first alternatives:
// each gets a name of its own (or, when none is found, the member goes), and the sweep ends
// normally rather than with a run-time error.
TEST(ExtractionSafety, ManyNamesThatBecomeOneAreAllNamedOrRemoved) {
  ScratchDir scratch;
  const std::string d = std::string(kDir) + "/";
  PutFile(d + "a__b", "kept");
  for (int n = 1; n <= 1200; ++n) PutFile(d + "a__b~" + std::to_string(n), "kept");
  for (char x = 1; x < 32; ++x) {
    for (char y = 1; y < 32; ++y) PutFile(d + "a" + x + y + "b", "renamed");
  }

  platform::MakeExtractionSafe(kDir);

  std::size_t kept = 0, renamed = 0;
  for (const auto& entry : fs::directory_iterator(kDir)) {
    const std::string name = entry.path().filename().string();
    EXPECT_EQ(name.rfind("a__b", 0), 0u) << name;
    (GetFile(entry.path()) == "kept" ? kept : renamed) += 1;
  }
  EXPECT_EQ(kept, 1201u);
  EXPECT_GE(renamed, 31u * 31u - 1) << "at most the one that met a thousand taken names goes";
}

TEST(ExtractionSafety, WhatLiesDeeperThanTheDoorCanNameIsRemoved) {
  ScratchDir scratch;
  // Deeper than the longest path: built one directory at a time, as an un-archiver working with
  // relative names could make it.
  constexpr int kDepth = 2500;
  fs::create_directory(kDir);
  fs::current_path(kDir);
  PutFile("top.txt", "top");
  for (int i = 0; i < kDepth; ++i) {
    fs::create_directory("d");
    fs::current_path("d");
  }
  fs::create_symlink("/etc/passwd", "link");
  PutFile("file", "bottom");
  fs::current_path(scratch.root());

  platform::MakeExtractionSafe(kDir);

  // What stays can be named by a full path; the deepest of it is the last directory that can.
  std::size_t deepest = 0;
  for (const auto& entry : fs::recursive_directory_iterator(kDir)) {
    deepest = std::max(deepest, fs::absolute(entry.path()).string().size());
  }
  EXPECT_LE(deepest, 4095u);
  EXPECT_GT(deepest, 4000u) << "what can be named stays";
  EXPECT_EQ(GetFile(std::string(kDir) + "/top.txt"), "top");
}

TEST(ExtractionSafety, LinkInPlaceOfTheDirectoryIsRemovedNotFollowed) {
  ScratchDir scratch;
  PutFile("outside/keep", "k");
  fs::create_symlink(scratch.root() / "outside", kDir);
  platform::MakeExtractionSafe(kDir);
  EXPECT_FALSE(fs::exists(fs::symlink_status(kDir)));
  EXPECT_EQ(GetFile("outside/keep"), "k");
}

}  // namespace
