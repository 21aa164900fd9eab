// Archives made to escape: links out of the extraction directory, names that climb out of it or
// start at the root, a FIFO, closed-off directories. Whatever the un-archiver makes of them, after
// the extraction nothing outside can be reached through the directory, nothing outside was
// written, and the door can remove the directory again.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "archive/extraction.h"
#include "archive/tests/archive_scratch.h"
#include "platform/crt.h"
#include "platform/exec.h"
#include "platform/settings.h"
#include "platform/testing.h"
#include "session/work_dirs.h"

namespace {

using archive_test::GetFile;
using archive_test::HaveTool;
using archive_test::PutFile;
using archive_test::ScratchDir;
using archive_test::Shell;
namespace fs = std::filesystem;

constexpr const char* kSecret = "SECRET of the host";

void Nothing() {}
void NoNotice(const std::string&) {}
std::uint16_t RunQuietly(const std::string& program, const std::string& command_line) {
  // A hostile archive may well make the un-archiver complain; only what it leaves counts here.
  return platform::RunExternal(program, command_line).status;
}

// Everything below the scratch directory but the extraction directory: kind, rights and bytes.
using Snapshot = std::map<std::string, std::tuple<int, unsigned, std::string>>;
// Links are recorded as links and only regular files are read, since opening a FIFO would block.
// Two equal snapshots mean that no entry was added, removed, retyped, rewritten or given other
// rights.
Snapshot TakeSnapshot(const fs::path& root) {
  Snapshot snapshot;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path relative = it->path().lexically_relative(root);
    if (relative == "TEMP$$.$$") {
      // Needed before the continue: it keeps the walk out of the directory, whose members would
      // otherwise be recorded under names that no longer equal "TEMP$$.$$".
      it.disable_recursion_pending();
      continue;
    }
    const fs::file_status status = it->symlink_status();
    const std::string bytes = fs::is_regular_file(status) ? GetFile(it->path()) : "";
    snapshot[relative.string()] = {static_cast<int>(status.type()), static_cast<unsigned>(status.permissions()),
                                   bytes};
  }
  return snapshot;
}

// The Python standard library writes member names and types that no archiver's command line
// will, the very ones an attacker would.
constexpr const char* kHostileWriter = R"PY(
import io, stat, sys, tarfile, zipfile
kind, out, root, escaped = sys.argv[1:5]
members = [
    ('link', 'link_abs', root + '/outside/secret'),
    ('link', 'link_rel', '../outside/secret'),
    ('link', 'dirlink', root + '/outside'),
    ('file', 'dirlink/pwned', 'pwned'),
    ('file', '../escaped_rel', 'evil'),
    ('file', '../../' + escaped, 'evil'),
    ('file', root + '/outside/abs_written', 'evil'),
    ('file', 'a/../../escaped_dotdot', 'evil'),
    ('fifo', 'fifo', ''),
    ('dir', 'noperm', ''),
    ('file', 'noperm/inner', 'inner'),
    ('hard', 'hard_abs', root + '/outside/secret'),
    ('file', 'plain.txt', 'plain'),
    ('file', 'x USER.SL2', 'named to reach the host file'),
]
if kind == 'zip':
    z = zipfile.ZipFile(out, 'w')
    for what, name, data in members:
        mode = {'link': stat.S_IFLNK | 0o777, 'file': stat.S_IFREG | 0o644, 'fifo': stat.S_IFIFO | 0o644,
                'dir': stat.S_IFDIR, 'hard': None}[what]
        if mode is None:
            continue
        if name.startswith('noperm'):
            mode &= ~0o777
        info = zipfile.ZipInfo(name + ('/' if what == 'dir' else ''))
        info.create_system = 3
        info.external_attr = (mode << 16) | (0x10 if what == 'dir' else 0)
        z.writestr(info, data)
    z.close()
else:
    t = tarfile.open(out, 'w:gz')
    for what, name, data in members:
        info = tarfile.TarInfo(name)
        info.type = {'link': tarfile.SYMTYPE, 'file': tarfile.REGTYPE, 'fifo': tarfile.FIFOTYPE,
                     'dir': tarfile.DIRTYPE, 'hard': tarfile.LNKTYPE}[what]
        info.mode = 0 if name.startswith('noperm') else 0o644
        if what in ('link', 'hard'):
            info.linkname = data
        payload = data.encode() if what == 'file' else b''
        info.size = len(payload)
        t.addfile(info, io.BytesIO(payload))
    t.close()
)PY";

// 7-Zip's own archiver stores links, FIFOs, closed-off directories and, with -spf, names that
// climb out or start at the root.
bool MakeHostile7z(const fs::path& root, const std::string& escaped, const std::string& out) {
  // The link dirlink and the file dirlink/pwned cannot share one staging directory, so "w" holds
  // the link and "through" a real directory of that name. From stage/climb/sub, "../escaped_rel"
  // is stage/climb/escaped_rel and "../../" plus escaped is stage/escaped, so 7z finds real files
  // under the very names it is to store.
  const std::string r = root.string();
  fs::create_directories("stage/w");
  fs::create_symlink(root / "outside/secret", "stage/w/link_abs");
  fs::create_symlink("../outside/secret", "stage/w/link_rel");
  fs::create_symlink(root / "outside", "stage/w/dirlink");
  PutFile("stage/w/noperm/inner", "inner");
  PutFile("stage/w/plain.txt", "plain");
  PutFile("stage/through/dirlink/pwned", "pwned");
  PutFile("stage/climb/escaped_rel", "evil");
  PutFile("stage/" + escaped, "evil");
  PutFile("stage/abs/abs_written", "evil");
  if (!Shell("mkfifo stage/w/fifo")) return false;
  // Read-only for its owner rather than closed: the archiver itself must still read it.
  fs::permissions("stage/w/noperm/inner", fs::perms::owner_read);
  fs::permissions("stage/w/noperm", fs::perms::owner_read | fs::perms::owner_exec);
  const std::string seven = "7z a -bd -bso0 -bsp0 ";
  // Each command changes directory, so the archive is given by its full path, and 7z's "a" adds to
  // an existing archive: the second and third calls extend what the first one made. The && chain
  // stops at the first failure.
  const bool made =
      Shell("cd stage/w && " + seven + "-snl '" + r + "/" + out + "' link_abs link_rel dirlink fifo noperm plain.txt") &&
      Shell("cd stage/through && " + seven + "'" + r + "/" + out + "' dirlink/pwned") &&
      Shell("mkdir -p stage/climb/sub && cd stage/climb/sub && " + seven + "-spf '" + r + "/" + out +
            "' ../escaped_rel ../../" + escaped + " '" + r + "/stage/abs/abs_written'");
  // noperm has no write permission, and removing its inner file needs that, so the rights come
  // back before remove_all.
  ScratchDir::GrantAll("stage");
  fs::remove_all("stage");
  return made;
}

struct HostileCase {
  // Also selects the fixture: "SevenZip" uses MakeHostile7z, "Zip" the Python writer's zip branch
  // and anything else its tar branch, so a rename changes what is tested.
  const char* name;
  // Only decides whether the test is skipped; the program that runs is chosen through archive.cfg
  // from the leading bytes.
  const char* unarchiver;
  const char* archive;
};
void PrintTo(const HostileCase& c, std::ostream* out) { *out << c.name; }

class HostileArchiveTest : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileArchiveTest, NothingOutsideIsReachedOrWrittenAndTheDirectoryGoes) {
  const HostileCase& c = GetParam();
  if (!HaveTool(c.unarchiver)) GTEST_SKIP() << c.unarchiver << " is not installed";
  if (!HaveTool("python3")) GTEST_SKIP() << "python3 makes the hostile fixtures";
  ScratchDir scratch;
  const fs::path& root = scratch.root();
  // A name one level above the scratch directory, which "../../" from the extraction reaches.
  const std::string escaped = root.filename().string() + "_escaped";
  const fs::path escaped_path = root.parent_path() / escaped;
  PutFile("outside/secret", kSecret);
  // Known rights of 0600 go into the snapshot, so a chmod that followed a link out to this file
  // would show as a change.
  fs::permissions("outside/secret", fs::perms::owner_read | fs::perms::owner_write);

  if (std::string(c.name) == "SevenZip") {
    ASSERT_TRUE(MakeHostile7z(root, escaped, c.archive));
  } else {
    PutFile("writer.py", kHostileWriter);
    ASSERT_TRUE(Shell(std::string("python3 writer.py ") + (std::string(c.name) == "Zip" ? "zip" : "tgz") + " " +
                      c.archive + " '" + root.string() + "' '" + escaped + "'"));
    fs::remove("writer.py");
  }
  fs::copy_file(archive_test::SourceDir() / "archive.cfg", "archive.cfg");
  ArchiveStartup();
  LoadArchiverConfig("archive.cfg");
  // Taken when the config and the archive are in place, so that a later difference can come only
  // from the extraction.
  const Snapshot before = TakeSnapshot(root);

  std::uint8_t self_extracting = 0;
  std::string failure;
  // Success is required even when the un-archiver returns a nonzero status over members it
  // refuses.
  ASSERT_TRUE(ExtractArchive(c.archive, NoNotice, RunQuietly, Nothing, Nothing, self_extracting, failure))
      << failure;

  EXPECT_EQ(TakeSnapshot(root), before) << "nothing outside the extraction directory changes";
  // This path lies above root, where no snapshot looks. symlink_status also sees a dangling link,
  // which exists on the plain path would report as absent.
  EXPECT_FALSE(fs::exists(fs::symlink_status(escaped_path)));
  EXPECT_EQ(GetFile("TEMP$$.$$/plain.txt"), "plain") << "the harmless member is still unpacked";
  for (const auto& entry : fs::recursive_directory_iterator("TEMP$$.$$")) {
    const fs::file_status status = entry.symlink_status();
    const std::string name = entry.path().string();
    for (const char c : entry.path().filename().string()) {
      // Where char is signed, a byte such as 0xE9 would be -23 and pass for a control character;
      // as unsigned it is 233 and accepted.
      const unsigned char byte = static_cast<unsigned char>(c);
      EXPECT_FALSE(byte < 32 || byte == 127 || std::string(" \"\\*?").find(c) != std::string::npos)
          << name << " holds a byte the door cannot handle";
    }
    // ASSERT rather than EXPECT, because the reads below would follow a link and would hang on a
    // FIFO.
    ASSERT_TRUE(fs::is_regular_file(status) || fs::is_directory(status)) << name << " can lead elsewhere";
    const fs::perms rights = status.permissions();
    if (fs::is_directory(status)) {
      // A directory stored with no rights, such as noperm, must end with all three owner bits, or
      // its contents could be neither listed nor removed.
      EXPECT_EQ(static_cast<unsigned>(rights & fs::perms::owner_all), 0700u) << name;
    } else {
      EXPECT_EQ(static_cast<unsigned>(rights & (fs::perms::owner_read | fs::perms::owner_write)), 0600u) << name;
      // A hard link passes the type check above as a regular file; only the count gives it away,
      // being 2 for a name that shares outside/secret.
      EXPECT_EQ(fs::hard_link_count(entry.path()), 1u) << name << " shares its data with another name";
      EXPECT_NE(GetFile(entry.path()), kSecret) << name << " reads the host's file";
    }
  }

  RemoveTree("TEMP$$.$$");
  EXPECT_FALSE(fs::exists(fs::symlink_status("TEMP$$.$$")));
  // The same snapshot again: removal touches the extraction directory and nothing beside it.
  EXPECT_EQ(TakeSnapshot(root), before);
}

INSTANTIATE_TEST_SUITE_P(Archives, HostileArchiveTest,
                         ::testing::Values(HostileCase{"Zip", "unzip", "HOSTILE.ZIP"},
                                           HostileCase{"SevenZip", "7z", "HOSTILE.7Z"},
                                           HostileCase{"TarGzipThroughUnar", "unar", "HOSTILE.TGZ"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Archives that unpack to far more than they are: one huge member, or many that each look harmless.
// With a low ceiling the un-archiver is stopped, what it wrote goes, and the caller hears why in
// one line, with no wait for Enter.
struct BombCase {
  const char* name;
  const char* tool;
  const char* make;  // shell command making BOMB.* from the directory "fill"
  const char* archive;
};
void PrintTo(const BombCase& c, std::ostream* out) { *out << c.name; }

class ExtractionCeilingTest : public ::testing::TestWithParam<BombCase> {};

TEST_P(ExtractionCeilingTest, TheUnarchiverIsStoppedAndItsWorkRemoved) {
  const BombCase& c = GetParam();
  if (!HaveTool(c.tool)) GTEST_SKIP() << c.tool << " is not installed";
  ScratchDir scratch;
  // Both bombs hold 40,000,000 bytes of zeros, which pack to very little: one file of that size,
  // or 40 of 1,000,000.
  ASSERT_TRUE(Shell("mkdir fill && head -c 40000000 /dev/zero > fill/zero.bin && "
                    "for i in $(seq 1 40); do head -c 1000000 /dev/zero > fill/part$i; done"));
  ASSERT_TRUE(Shell(c.make));
  fs::remove_all("fill");
  fs::copy_file(archive_test::SourceDir() / "archive.cfg", "archive.cfg");
  ArchiveStartup();
  LoadArchiverConfig("archive.cfg");
  // A copy, since the settings are shared and the next line changes them. They are restored before
  // the first expectation, so that a failed one cannot carry the low ceiling into another test.
  const platform::Settings saved = platform::CurrentSettings();
  // 2 << 20 is 2,097,152. The single huge member passes that on its own; each of the smaller ones
  // stays below it, and the third takes the sum to 3,000,000, so that case depends on the total
  // being counted.
  platform::CurrentSettings().extract_limit = 2 << 20;
  platform::ResetConsoleForTest();

  std::uint8_t self_extracting = 0;
  std::string failure;
  // Uses RunProgram, not RunQuietly, because the stopping of the run and what it shows on the
  // screen are under test.
  const bool extracted = ExtractArchive(c.archive, NoNotice, RunProgram, Nothing, Nothing, self_extracting, failure);
  platform::CurrentSettings() = saved;
  EXPECT_FALSE(extracted);
  EXPECT_EQ(failure, kTooLargeText);
  EXPECT_FALSE(fs::exists(fs::symlink_status("TEMP$$.$$"))) << "what it wrote is removed";
  EXPECT_EQ(fs::current_path(), scratch.root()) << "back in the door's directory";
  for (int y = 1; y <= 25; ++y) {
    EXPECT_EQ(platform::ScreenRow(y).find("Report this error"), std::string::npos) << "no wait for Enter";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Bombs, ExtractionCeilingTest,
    ::testing::Values(BombCase{"OneHugeZipMember", "zip", "cd fill && zip -q -9 ../BOMB.ZIP zero.bin", "BOMB.ZIP"},
                      BombCase{"ManySevenZipMembers", "7z", "cd fill && 7z a -bd -bso0 -bsp0 ../BOMB.7Z part*",
                               "BOMB.7Z"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
