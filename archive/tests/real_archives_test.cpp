// The sample archive.cfg against archives made by the real tools: each line recognises its format
// and its un-archiver unpacks every member into the extraction directory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "archive/extraction.h"
#include "archive/tests/archive_scratch.h"
#include "platform/exec.h"

namespace {

using archive_test::GetFile;
using archive_test::HaveTool;
using archive_test::PutFile;
using archive_test::ScratchDir;
using archive_test::Shell;
namespace fs = std::filesystem;

struct RunRecord {
  std::string extension;
  platform::ExecResult result;
  int runs = 0;
};
RunRecord& LastRun() {
  static RunRecord run;
  return run;
}
void NoteExtension(const std::string& extension) { LastRun().extension = extension; }
void Nothing() {}
// The un-archiver's output would only clutter the test log; its status is what counts.
std::uint16_t RunQuietly(const std::string& program, const std::string& command_line) {
  ++LastRun().runs;
  LastRun().result = platform::RunExternal(program, command_line);
  return LastRun().result.status;
}

// The members every archive holds: a subdirectory, a name without a dot and a read-only member.
void MakeSourceTree() {
  PutFile("src/a.txt", "hello\n");
  PutFile("src/Notes", "no extension\n");
  PutFile("src/sub/b.dat", std::string("binary\0\1\2\377", 10));
  PutFile("src/ro.txt", "read only\n");
  fs::permissions("src/ro.txt", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
}

// In name order.
const std::vector<std::string> kWholeTree = {"Notes", "a.txt", "ro.txt", "sub", "sub/b.dat"};
const std::vector<std::string> kFlatTree = {"Notes", "a.txt", "ro.txt"};  // ARC keeps no directories

std::vector<std::string> Tree(const fs::path& top) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(top)) {
    names.push_back(entry.path().lexically_relative(top).string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// An LZH archive as an old DOS packer wrote it: level-0 headers, stored (-lh0-) members, the
// name's directory with a backslash, and a Unix permission record for the read-only member.
// Debian has an LZH extractor but no maker.
std::uint16_t Crc16(const std::string& data) {
  std::uint16_t crc = 0;
  for (unsigned char byte : data) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
  }
  return crc;
}
void Put16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
void Put32(std::string& out, std::uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}
std::string LzhMember(const std::string& name, const std::string& data, int unix_mode) {
  std::string body = "-lh0-";
  Put32(body, static_cast<std::uint32_t>(data.size()));
  Put32(body, static_cast<std::uint32_t>(data.size()));
  Put16(body, 0);       // time
  Put16(body, 0x5A21);  // date: 2025-01-01
  body += '\x20';       // attribute: archive
  body += '\0';         // header level 0
  body += static_cast<char>(name.size());
  body += name;
  Put16(body, Crc16(data));
  if (unix_mode != 0) {
    body += "U";
    body += '\0';
    Put32(body, 0x60000000);
    Put16(body, static_cast<std::uint32_t>(unix_mode));
    Put16(body, 0);
    Put16(body, 0);
  }
  std::uint8_t sum = 0;
  for (unsigned char c : body) sum = static_cast<std::uint8_t>(sum + c);
  return std::string(1, static_cast<char>(body.size())) + static_cast<char>(sum) + body + data;
}
bool MakeLzh(const std::string& archive) {
  const std::string bytes = LzhMember("a.txt", GetFile("src/a.txt"), 0) +
                            LzhMember("Notes", GetFile("src/Notes"), 0) +
                            LzhMember("sub\\b.dat", GetFile("src/sub/b.dat"), 0) +
                            LzhMember("ro.txt", GetFile("src/ro.txt"), 0100444) + std::string(1, '\0');
  PutFile(archive, bytes);
  return true;
}

struct FormatCase {
  const char* name;
  const char* maker;       // the tool that makes the archive; "" for one written here
  std::string make;        // run inside src/, writing ../made (with the suffix the tool wants)
  const char* extension;   // the sample line that must recognise it
  const char* unarchiver;  // the tool that must exist to unpack it
  const std::vector<std::string>* tree;
  // An extension that tells nothing, so the leading bytes alone give the format (not none at all:
  // arj adds .ARJ to a name without one). unar unpacks the tar inside a compressed one only when
  // the archive's name says tar.
  const char* archive_name = "FILES/UPLOAD.DAT";
};

void PrintTo(const FormatCase& c, std::ostream* out) { *out << c.name; }

const std::vector<FormatCase>& FormatCases() {
  static const std::vector<FormatCase> cases = {
      {"Zip", "zip", "zip -qr ../made.zip . && mv ../made.zip ../made", "ZIP", "unzip", &kWholeTree},
      {"SevenZip", "7z", "7z a -bd ../made.7z . >/dev/null && mv ../made.7z ../made", "7Z", "7z", &kWholeTree},
      {"Arj", "arj", "arj a -r ../made.arj '*' >/dev/null && mv ../made.arj ../made", "ARJ", "arj", &kWholeTree},
      {"Lzh", "", "", "LZH", "lha", &kWholeTree},
      {"Arc", "arc", "arc a ../made.arc a.txt Notes ro.txt >/dev/null && mv ../made.arc ../made", "ARC", "unar",
       &kFlatTree},
      {"TarGzip", "gzip", "tar czf ../made .", "GZ", "unar", &kWholeTree, "FILES/UPLOAD.TGZ"},
      {"TarBzip2", "bzip2", "tar cjf ../made .", "BZ2", "unar", &kWholeTree, "FILES/UPLOAD.TBZ"},
      {"TarXz", "xz", "tar cJf ../made .", "XZ", "unar", &kWholeTree, "FILES/UPLOAD.TXZ"},
  };
  return cases;
}

class SampleConfigTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(SampleConfigTest, RecognisesAndUnpacksEveryMember) {
  const FormatCase& c = GetParam();
  if (*c.maker != '\0' && !HaveTool(c.maker)) GTEST_SKIP() << c.maker << " is not installed";
  if (!HaveTool(c.unarchiver)) GTEST_SKIP() << c.unarchiver << " is not installed";
  ScratchDir scratch;
  fs::copy_file(archive_test::SourceDir() / "archive.cfg", "archive.cfg");
  ArchiveStartup();
  LoadArchiverConfig("archive.cfg");
  MakeSourceTree();
  const std::string archive = c.archive_name;
  if (*c.maker == '\0') {
    ASSERT_TRUE(MakeLzh("made"));
  } else {
    ASSERT_TRUE(Shell("cd src && " + c.make));
  }
  fs::create_directory("FILES");
  fs::rename("made", archive);

  LastRun() = RunRecord{};
  std::uint8_t self_extracting = 9;
  std::string failure;
  ASSERT_TRUE(ExtractArchive(archive, NoteExtension, RunQuietly, Nothing, Nothing, self_extracting, failure))
      << failure;
  EXPECT_EQ(LastRun().extension, c.extension);
  EXPECT_EQ(self_extracting, 0);
  EXPECT_TRUE(LastRun().result.started);
  EXPECT_EQ(LastRun().result.status, 0);
  EXPECT_EQ(Tree("TEMP$$.$$"), *c.tree);
  for (const std::string& name : *c.tree) {
    if (fs::is_regular_file(fs::path("src") / name)) {
      EXPECT_EQ(GetFile(fs::path("TEMP$$.$$") / name), GetFile(fs::path("src") / name)) << name;
      EXPECT_TRUE((fs::status(fs::path("TEMP$$.$$") / name).permissions() & fs::perms::owner_write) ==
                  fs::perms::owner_write)
          << name << " stays writable for the door";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, SampleConfigTest, ::testing::ValuesIn(FormatCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Formats Debian has no maker for: their leading bytes pick the intended sample line.
TEST(SampleConfig, SignaturesOfFormatsWithoutAMakerPickTheirLine) {
  ScratchDir scratch;
  fs::copy_file(archive_test::SourceDir() / "archive.cfg", "archive.cfg");
  ArchiveStartup();
  LoadArchiverConfig("archive.cfg");
  const struct {
    std::string header;
    const char* extension;  // "" when nothing may recognise it
    const char* program;
  } cases[] = {
      {std::string("Rar!\x1A\x07\x00", 7), "RAR", "unar"},
      {std::string("Rar!\x1A\x07\x01\x00", 8), "RAR", "unar"},
      {"ZOO 2.10 Archive.\x1A", "ZOO", "unar"},
      {"\x1A\x0Bmember.txt", "ARC", "unar"},  // PAK's own method, the ARC line's leading byte
      {std::string("\x1B\x87-lh5-", 7), "LZH", "lha"},
      {"PK\x03\x04", "ZIP", "unzip"},
      {"plain text, no archive", "", ""},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    ArchiveHeader header{};
    std::copy_n(c.header.begin(), std::min(c.header.size(), header.size()), header.begin());
    ArchiverMatch match;
    const bool found = FindArchiver(header, match);
    EXPECT_EQ(found, *c.extension != '\0') << c.header;
    if (found) {
      EXPECT_EQ(match.extension, c.extension) << c.header;
      EXPECT_EQ(match.program, c.program) << c.header;
    }
  }
  EXPECT_EQ(PackerSettings().program, "zip");
  EXPECT_EQ(GetPackerExtension(), "ZIP");
}

}  // namespace
