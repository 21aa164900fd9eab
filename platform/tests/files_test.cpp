/*
 * Exercises opening, reading, writing, erasing and directory changes on real files in a scratch
 * directory, mostly through DOS-style names. Failures are seen through RunErrorOf, which gives the
 * run-time error code a piece of code ended with, or 0 when it ran through. The two special ways
 * of opening, with a first read and from a kept directory, are held to whatever the plain way
 * gives for the same path. The pending error and the current directory outlive a single call, so
 * the steps of the tests that use them depend on their order.
 */
#include "platform/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/dirs.h"
#include "platform/paths.h"
#include "platform/runtime.h"
#include "scratch.h"
#include "tests/support/run_error.h"

namespace {

using platform::FileOp;

TEST(DosErrorFromErrno, MapsEachErrnoToTheCodeTheDoorReports) {
  struct Case {
    int err;
    FileOp op;
    int dos;
  };
  // The operation matters as much as the errno: ENOENT is 2 for a file but 3 for a directory,
  // EROFS is 19 when opening but 150 when writing, and EINVAL gives three different codes.
  const Case cases[] = {
      {ENOENT, FileOp::kOpen, 2},      {ENOENT, FileOp::kDirectory, 3}, {ENOTDIR, FileOp::kOpen, 3},
      {EACCES, FileOp::kOpen, 5},      {EPERM, FileOp::kOpen, 5},       {EISDIR, FileOp::kOpen, 5},
      {EEXIST, FileOp::kDirectory, 5}, {ENOTEMPTY, FileOp::kDirectory, 5},
      {EMFILE, FileOp::kOpen, 4},      {ENFILE, FileOp::kOpen, 4},      {EBADF, FileOp::kRead, 6},
      {EBUSY, FileOp::kDirectory, 16}, {EROFS, FileOp::kOpen, 19},      {EROFS, FileOp::kWrite, 150},
      {EIO, FileOp::kWrite, 29},       {EIO, FileOp::kRead, 30},        {ENOSPC, FileOp::kWrite, 101},
      {EINVAL, FileOp::kOpen, 5},      {EINVAL, FileOp::kRead, 100},    {EINVAL, FileOp::kWrite, 101},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::DosErrorFromErrno(c.err, c.op), c.dos) << "errno " << c.err;
  }
}

using test_support::RunErrorOf;

class Files : public ScratchDir {};

TEST_F(Files, OpenFailuresGiveTheDosCodeOfTheFailure) {
  MakeDir("SUB");
  platform::CurrentSettings().drives['C'] = root_;
  struct Case {
    const char* path;
    // A missing directory on the way (3) is told apart from a missing file at the end (2), and a
    // drive without a mapping counts as a missing directory.
    int dos;
  } cases[] = {
      {"MISSING.DAT", 2},         // no such file
      {"NODIR\\MISSING.DAT", 3},  // no such directory
      {"SUB", 5},                 // a directory is not a file
      {"Q:\\X.DAT", 3},           // a drive that is not mapped
      {"C:\\NODIR\\X.DAT", 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RunErrorOf([&] { platform::OpenExisting(c.path, platform::kOpenReadWriteDenyNone); }), c.dos)
        << c.path;
  }
  // The low bits of the mode choose reading (0), writing (1) or both (2), so 3 is no access at
  // all. SUB exists but X does not; getting 12 rather than 2 shows that the mode is judged before
  // the file is looked for.
  EXPECT_EQ(RunErrorOf([&] { platform::OpenExisting("SUB\\X", 0x03); }), 12) << "no such access code";
}

// Opening with the first read refuses and reports exactly what the open and then that read do,
// whichever way the file is open, and reads what ReadSomeAt reads.
TEST_F(Files, OpeningWithTheFirstReadRefusesWhatTheOpenRefuses) {
  MakeDir("SUB");
  // A plain blocking open of a FIFO for reading waits until a writer comes, so an open that failed
  // to guard against this would hang the test.
  ASSERT_EQ(mkfifo((root_ + "/PIPE").c_str(), 0600), 0);
  Put("DATA.DAT", "header and records");
  platform::CurrentSettings().drives['C'] = root_;
  const char* paths[] = {"MISSING.DAT", "NODIR\\X.DAT", "SUB", "Sub", "PIPE", "pipe", "Q:\\X.DAT", "/dev/null"};
  // Reading, writing, both, and the invalid access code. With 0x41, an open that succeeds is
  // followed by a read that cannot, so the combined call has to report the read's error too.
  const std::uint8_t modes[] = {0x40, 0x41, platform::kOpenReadWriteDenyNone, 0x03};
  for (const char* path : paths) {
    for (const std::uint8_t mode : modes) {
      // The reference result: whichever of the open and the read fails first supplies the code.
      const int plain = RunErrorOf([&] {
        char buffer[16];
        platform::FileHandle file = platform::OpenExisting(path, mode);
        platform::ReadSomeAt(file, 0, buffer, sizeof buffer);
        platform::CloseFile(file);
      });
      const int with_read = RunErrorOf([&] {
        char buffer[16];
        std::size_t got = 99;
        platform::FileHandle file = platform::OpenExistingReadingHead(path, mode, buffer, sizeof buffer, got);
        platform::CloseFile(file);
      });
      EXPECT_EQ(with_read, plain) << path << " mode " << int(mode);
    }
  }
  // The comparison above would also hold if both ways accepted the FIFO, so the refusal itself is
  // checked here.
  EXPECT_NE(RunErrorOf([] { platform::OpenExisting("PIPE", 0x40); }), 0) << "a FIFO is refused";

  char buffer[8] = {};
  std::size_t got = 0;
  // The text has 18 bytes and the buffer takes the first 8, "header a". Reading from offset 7 then
  // gives the remaining 11, which shows that the handle is a normal one after its first read.
  platform::FileHandle file = platform::OpenExistingReadingHead("data.dat", 0x42, buffer, sizeof buffer, got);
  EXPECT_EQ(std::string(buffer, got), "header a");
  // The handle keeps the name as the caller wrote it, not the "DATA.DAT" found on disk.
  EXPECT_EQ(file.dos_path, "data.dat");
  char rest[32] = {};
  EXPECT_EQ(platform::ReadSomeAt(file, 7, rest, sizeof rest), 11u);
  EXPECT_EQ(std::string(rest, 11), "and records");
  platform::CloseFile(file);
}

// Opening from a kept directory opens and refuses exactly what opening by the whole path does,
// whether the directory is kept open already, met for the first time, or cannot be opened.
TEST_F(Files, OpeningFromAKeptDirectoryOpensWhatTheWholePathOpens) {
  MakeDir("D/SUB");
  ASSERT_EQ(mkfifo((root_ + "/D/PIPE").c_str(), 0600), 0);
  Put("D/DATA.DAT", "in D");
  Put("TOP.DAT", "at the top");
  platform::CurrentSettings().drives['C'] = root_;
  // The paths cover exact and differing case, a missing file, a directory, a FIFO, a step up
  // through "..", a file used as a directory, an empty last name, a relative path and an unmapped
  // drive.
  const char* paths[] = {"C:\\D\\DATA.DAT", "C:\\D\\data.dat", "C:\\d\\DATA.DAT", "C:\\D\\MISSING.DAT",
                         "C:\\D\\SUB",      "C:\\D\\PIPE",     "C:\\D\\..\\TOP.DAT", "C:\\D\\NODIR\\X",
                         "C:\\D\\DATA.DAT\\X", "C:\\NODIR\\X.DAT", "C:\\D\\.",      "C:\\D\\",
                         "D\\DATA.DAT",       "Q:\\D\\DATA.DAT"};
  // What opening gives: the read's text, or the run-time error.
  const auto open_with = [](const char* path, platform::KeptDirectory* kept) {
    // Text and error come back as one string, so a single comparison covers both success and
    // failure.
    std::string text;
    const int code = RunErrorOf([&] {
      char buffer[32];
      std::size_t got = 0;
      platform::FileHandle file =
          platform::OpenExistingReadingHead(path, platform::kOpenReadWriteDenyNone, buffer, sizeof buffer, got, kept);
      text.assign(buffer, got);
      platform::CloseFile(file);
    });
    return code == 0 ? text : "error " + std::to_string(code);
  };
  for (const char* path : paths) {
    const std::string whole = open_with(path, nullptr);
    // Three earlier histories: the directory D itself, a directory that does not exist, and SUB,
    // which exists but lacks the file X. The last makes an open in D a change away from another
    // kept directory.
    for (const char* before : {"C:\\D\\DATA.DAT", "C:\\NODIR\\X.DAT", "C:\\D\\SUB\\X"}) {
      // A fresh object for each pair keeps the history down to the two opens that follow.
      platform::KeptDirectory kept;
      open_with(before, &kept);
      open_with(before, &kept);  // the second open in a row in a directory keeps it open
      EXPECT_EQ(open_with(path, &kept), whole) << path << " after " << before;
      // The open just before may itself have changed what is kept, so the same path is tried again
      // from that state.
      EXPECT_EQ(open_with(path, &kept), whole) << path << " again after " << before;
    }
  }
  // Equal results could still be equal errors; these two lines show that the plain open really
  // reads the file.
  EXPECT_EQ(open_with("C:\\D\\DATA.DAT", nullptr), "in D");
  EXPECT_EQ(open_with("c:\\d\\data.dat", nullptr), "in D");
}

TEST_F(Files, WritesReadsAndFindsFilesIgnoringCase) {
  platform::FileHandle out = platform::CreateFile("New.Dat");
  platform::WriteExact(out, "hello world", 11);
  platform::CloseFile(out);
  EXPECT_TRUE(Exists("New.Dat")) << "created with the name as given";

  platform::FileHandle in = platform::OpenExisting("NEW.DAT", platform::kOpenReadWriteDenyNone);
  EXPECT_EQ(platform::FileSizeOf(in), 11);
  // "world" is bytes 6 to 10 of 11, so the exact read leaves the position at the end, which the
  // next two checks need.
  platform::SeekTo(in, 6);
  char buffer[8] = {};
  platform::ReadExact(in, buffer, 5);
  EXPECT_EQ(std::string(buffer, 5), "world");
  EXPECT_EQ(platform::ReadSome(in, buffer, 8), 0u) << "the end of the file is not an error here";
  // The two reads differ only in how they treat too few bytes: ReadSome returns the count it got,
  // ReadExact raises 100.
  EXPECT_EQ(RunErrorOf([&] { platform::ReadExact(in, buffer, 1); }), 100) << "short read";
  platform::CloseFile(in);
  EXPECT_EQ(RunErrorOf([&] { platform::ReadExact(in, buffer, 1); }), 103) << "closed file";
}

TEST_F(Files, OpeningTakesTheNameAsWrittenFirstElseTheFirstIgnoringCase) {
  Put("Area.Dat", "mixed");
  // For "area.dat" neither spelling fits exactly, and AREA.DAT comes first because 'R' (0x52)
  // sorts before 'r' (0x72).
  Put("AREA.DAT", "upper");
  Put("Sub/Only.Dat", "only");
  MakeDir("DIR.DAT");
  platform::CurrentSettings().drives['C'] = root_;
  struct Case {
    const char* path;
    const char* content;
  } cases[] = {
      {"Area.Dat", "mixed"},       // both exist: the one written
      {"AREA.DAT", "upper"},
      {"area.dat", "upper"},       // neither as written: the first in name order
      {"SUB\\ONLY.DAT", "only"},   // a directory matched ignoring case on the way
      {"C:\\Sub\\Only.Dat", "only"},
      {".\\Sub\\..\\Area.Dat", "mixed"},
  };
  for (const Case& c : cases) {
    platform::FileHandle file = platform::OpenExisting(c.path, platform::kOpenReadWriteDenyNone);
    char buffer[8] = {};
    const std::size_t got = platform::ReadSome(file, buffer, sizeof buffer);
    platform::CloseFile(file);
    EXPECT_EQ(std::string(buffer, got), c.content) << c.path;
    // Text files are opened by a separate function, which must settle on the same file as the
    // binary open.
    platform::TextFile text = platform::OpenText(c.path);
    EXPECT_EQ(platform::ReadTextLine(text), c.content) << c.path;
    platform::CloseText(text);
  }
  // POSIX lets a directory be opened for reading, so with this mode the refusal cannot come from
  // the open call itself and needs its own check.
  EXPECT_EQ(RunErrorOf([] { platform::OpenExisting("dir.dat", platform::kOpenReadOnlyDenyNone); }), 5)
      << "a directory found ignoring case is still no file";
  EXPECT_EQ(RunErrorOf([] { platform::OpenText("Area.Dat\\X"); }), 3) << "a file is no directory";
}

TEST_F(Files, ReadingAtAnOffsetLeavesThePositionAlone) {
  Put("R.DAT", "0123456789");
  platform::FileHandle file = platform::OpenExisting("R.DAT", platform::kOpenReadWriteDenyNone);
  platform::SeekTo(file, 2);
  struct Case {
    std::int64_t offset;
    std::size_t count;
    const char* bytes;
  } cases[] = {{0, 3, "012"}, {7, 3, "789"}, {8, 5, "89"}, {10, 4, ""}, {50, 4, ""}};
  // The file has ten bytes: offset 8 leaves two of the five asked for, and offsets 10 and 50, at
  // and past the end, give none without an error.
  for (const Case& c : cases) {
    char buffer[8] = {};
    const std::size_t got = platform::ReadSomeAt(file, c.offset, buffer, c.count);
    EXPECT_EQ(std::string(buffer, got), c.bytes) << c.offset;
  }
  char buffer[2] = {};
  // Bytes 2 and 3 follow from the seek before the loop, so none of the offset reads moved the
  // position.
  platform::ReadExact(file, buffer, 2);
  EXPECT_EQ(std::string(buffer, 2), "23") << "the position set before is where it was";
  EXPECT_EQ(RunErrorOf([&] { platform::ReadSomeAt(file, -1, buffer, 1); }), 25);
  platform::CloseFile(file);
  EXPECT_EQ(RunErrorOf([&] { platform::ReadSomeAt(file, 0, buffer, 1); }), 103);
}

TEST_F(Files, ReadOnlyOpenRefusesWrites) {
  Put("A.DAT", "abc");
  platform::FileHandle file = platform::OpenExisting("A.DAT", platform::kOpenReadOnlyDenyNone);
  // The open succeeded, so the refusal appears only at the first write.
  EXPECT_EQ(RunErrorOf([&] { platform::WriteExact(file, "x", 1); }), 6) << "EBADF: not open for writing";
  platform::CloseFile(file);
}

TEST_F(Files, EraseRefusesDirectoriesAndReadOnlyFilesAsDosDid) {
  Put("RO.TXT");
  // POSIX lets a read-only file be unlinked when its directory is writable, so the erasure has to
  // look at the file's own mode to refuse as DOS did.
  chmod((root_ + "/RO.TXT").c_str(), 0444);
  MakeDir("DIR");
  EXPECT_EQ(RunErrorOf([] { platform::EraseFile("RO.TXT"); }), 5);
  EXPECT_TRUE(Exists("RO.TXT"));
  EXPECT_EQ(RunErrorOf([] { platform::EraseFile("DIR"); }), 5);
  EXPECT_EQ(RunErrorOf([] { platform::EraseFile("GONE.TXT"); }), 2);
  Put("ok.txt");
  EXPECT_EQ(RunErrorOf([] { platform::EraseFile("OK.TXT"); }), 0);
  EXPECT_FALSE(Exists("ok.txt"));
}

TEST_F(Files, FailedDirectoryRemovalStaysPendingUntilTheNextErasure) {
  Put("FULL/A.TXT");
  Put("B.TXT");
  // The pending error is not tied to a file, so one left by earlier code would hide the failure
  // this test is about.
  platform::ClearPendingIoError();
  platform::RemoveDirectoryDeferred("FULL");
  EXPECT_EQ(platform::PendingIoError(), 5) << "not empty";
  // This failure alone would give 3; the 5 already pending is not replaced.
  platform::RemoveDirectoryDeferred("NOSUCH");
  EXPECT_EQ(platform::PendingIoError(), 5) << "the first failure is kept";
  // The erasure raises the pending 5 in place of doing its work and clears it in doing so, which
  // is why the identical call below succeeds.
  EXPECT_EQ(RunErrorOf([] { platform::EraseFile("B.TXT"); }), 5);
  EXPECT_TRUE(Exists("B.TXT")) << "the pending error stops the erasure";
  EXPECT_EQ(platform::PendingIoError(), 0);
  EXPECT_EQ(RunErrorOf([] { platform::EraseFile("B.TXT"); }), 0);
}

TEST_F(Files, DirectoriesAreMadeChangedAndRemoved) {
  platform::MakeDirectory("TEMP$$.$$");
  EXPECT_EQ(RunErrorOf([] { platform::MakeDirectory("temp$$.$$"); }), 5) << "exists, ignoring case";
  EXPECT_EQ(RunErrorOf([] { platform::MakeDirectory("NO\\SUB"); }), 3);
  platform::ChangeDirectory("temp$$.$$");
  // The directory was entered as "temp$$.$$", but the path shows the spelling it has on disk.
  EXPECT_EQ(platform::CurrentDirectory(), root_ + "/TEMP$$.$$");
  EXPECT_EQ(RunErrorOf([] { platform::RemoveDirectory("."); }), 16);
  // Linux would remove the current directory when given its full path, so the code 16 has to come
  // from recognising that both are the same directory.
  EXPECT_EQ(RunErrorOf([&] { platform::RemoveDirectory(root_ + "/TEMP$$.$$"); }), 16);
  // The removal below can only succeed once the directory is no longer the current one.
  platform::ChangeDirectory("..");
  EXPECT_EQ(RunErrorOf([] { platform::ChangeDirectory("NOSUCH"); }), 3);
  platform::RemoveDirectory("Temp$$.$$");
  EXPECT_FALSE(Exists("TEMP$$.$$"));
  // A missing directory is 3 here, where erasing a missing file gives 2.
  EXPECT_EQ(RunErrorOf([] { platform::RemoveDirectory("TEMP$$.$$"); }), 3);
}

TEST_F(Files, TextLinesEndAtCrLfLfOrCrAndLongLinesAreCut) {
  struct Case {
    std::string content;
    std::size_t max_chars;
    std::size_t buffer;
    std::vector<std::string> lines;
  };
  // A line end closes the line before it and does not open an empty one, so "two\r\n" adds nothing
  // after "two". With a buffer of 1, CR and LF arrive in separate refills and must still count as
  // one end. With a buffer of 4, the unwanted "defgh" spans two refills and is skipped up to its
  // line end.
  const Case cases[] = {
      {"one\r\ntwo\nthree\rfour", 255, 128, {"one", "two", "three", "four"}},
      {"one\r\ntwo\r\n", 255, 1, {"one", "two"}},  // CR LF split across buffer refills
      {"abcdefgh\nxy\n", 3, 4, {"abc", "xy"}},     // the rest of a long line is skipped
      {"a\n\nb", 255, 128, {"a", "", "b"}},
      {"text\x1aignored\nmore", 255, 128, {"text"}},  // the end-of-file mark ends the text
      {"", 255, 128, {}},
  };
  for (const Case& c : cases) {
    Put("T.TXT", c.content);
    // TextEof is asked before each line, as an empty line is a valid result and cannot signal the
    // end; "a\n\nb" depends on that.
    platform::TextFile text = platform::OpenText("t.txt", c.buffer);
    std::vector<std::string> got;
    while (!platform::TextEof(text)) got.push_back(platform::ReadTextLine(text, c.max_chars));
    platform::CloseText(text);
    EXPECT_EQ(got, c.lines) << c.content;
  }
}

TEST_F(Files, TextMarkCanBeReadThroughWhenNotAnEnd) {
  // The literal is split because "\x1ab" would be read as one longer hex escape.
  Put("T.TXT", "a\x1a" "b\nc");
  platform::TextFile text = platform::OpenText("T.TXT");
  // The false goes to both calls, the end test and the line read, so that the mark is an ordinary
  // byte for both and stays in the line.
  std::vector<std::string> got;
  while (!platform::TextEof(text, false)) got.push_back(platform::ReadTextLine(text, 255, false));
  platform::CloseText(text);
  EXPECT_EQ(got, (std::vector<std::string>{"a\x1a" "b", "c"}));
}

}  // namespace
