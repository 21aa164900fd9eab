// The board's host data kept from its directories and from call to call: area data files brought
// up to date when a directory changes, DOS names through links, the callers' records.
#include <sys/wait.h>
#include <unistd.h>

#include "door32/board_config.h"
#include "door32/board_data.h"
#include "door32/tests/board_fixture.h"

namespace door32_test {
namespace {

class BoardDataTest : public BoardTest {
 protected:
  door32::BoardConfig Config(const std::string& text) {
    door32::BoardConfig config;
    std::string error;
    EXPECT_TRUE(door32::ParseBoardConfig(text, board_.string(), config, error)) << error;
    return config;
  }
  // Brings the areas up to date and writes node 1 for user 1, as a call does.
  bool Sync(const door32::BoardConfig& config) {
    const door32::BoardPaths paths = door32::PathsOf(board_.string());
    bool rebuilt = false;
    std::string error;
    EXPECT_TRUE(door32::SyncAreas(config, paths, rebuilt, error)) << error;
    door32::NodeCall node;
    node.current_area = config.start_area;
    node.archive_cfg = (board_ / "archive.cfg").string();
    EXPECT_TRUE(door32::WriteNode(paths, node, error)) << error;
    return rebuilt;
  }
  door32::BoardPaths Paths() { return door32::PathsOf(board_.string()); }
};

constexpr const char* kTwoAreas =
    "area GENERAL\n"
    "  directory = files/general\n"
    "  password locked.zip = ORCHID\n"
    "area SECRET\n"
    "  directory = files/secret\n"
    "  level = 100\n"
    "  flags = 3\n"
    "  write_only = yes\n"
    "  cost_factor = 20\n";

TEST_F(BoardDataTest, AreasComeFromTheDirectoriesAndFollowThem) {
  Write("archive.cfg", "");
  Write("files/general/DEMO.ZIP", "demo");
  Write("files/general/locked.zip", "locked");
  Write("files/general/Long Archive Name.zip", "long");
  Write("files/general/.hidden", "x");
  std::filesystem::create_directories(board_ / "files/general/SUBDIR");
  Write("files/secret/TOOLS.ZIP", "tools");
  const door32::BoardConfig config = Config(kTwoAreas);

  EXPECT_TRUE(Sync(config));
  EXPECT_EQ(Offered(1), (std::vector<std::string>{"GENERAL:DEMO.ZIP", "GENERAL:LOCKED.ZIP",
                                                  "GENERAL:LONGAR~1.ZIP", "SECRET:TOOLS.ZIP"}));
  // The door opens the real file through the area's FilePath and the DOS name.
  std::filesystem::current_path(board_ / "NODE1");
  FileAreaRecord general, secret;
  ASSERT_TRUE(FindArea("GENERAL", AreaIndex::kFileDir, general));
  ASSERT_TRUE(FindArea("SECRET", AreaIndex::kFileDir, secret));
  EXPECT_EQ(general.file_path, "..\\DATA\\LINKS\\GENERAL\\");
  std::ifstream linked(board_ / "DATA/LINKS/GENERAL/LONGAR~1.ZIP");
  std::string bytes;
  linked >> bytes;
  EXPECT_EQ(bytes, "long");
  EXPECT_EQ(secret.area_level, 100);
  EXPECT_EQ(secret.area_flags, (std::array<std::uint8_t, 4>{0x08, 0, 0, 0}));
  EXPECT_EQ(secret.cost_factor, 20);
  EXPECT_EQ(general.cost_factor, 10);

  // The password is stored in the host's form for the file named, and only for it; the write-only
  // mark is in the area data file's header.
  HostFile file;
  HeaderBuffer lead, rest;
  OpenAreaFile(file, HostFileKind::kAreaData, general.area_data_path, "GENERAL", lead, rest);
  FileEntry locked, demo;
  ReadHostRecord(file, HostFileKind::kAreaData, FindFileEntry("LOCKED.ZIP", "GENERAL", general.area_data_path), locked.raw.data());
  ReadHostRecord(file, HostFileKind::kAreaData, FindFileEntry("DEMO.ZIP", "GENERAL", general.area_data_path), demo.raw.data());
  EXPECT_EQ(rest[kAreaHeaderWriteOnlyOffset - lead.size()], 0);
  CloseHostFile(file);
  DecodeFileEntry(locked);
  DecodeFileEntry(demo);
  // ORCHID: O+R+C = 228 (even, next slot), H = 72 (even, next slot), I+D = 141.
  EXPECT_EQ(locked.password_code, (std::array<std::uint8_t, 3>{228, 72, 141}));
  EXPECT_EQ(demo.password_code, (std::array<std::uint8_t, 3>{0, 0, 0}));
  OpenAreaFile(file, HostFileKind::kAreaData, secret.area_data_path, "SECRET", lead, rest);
  EXPECT_EQ(rest[kAreaHeaderWriteOnlyOffset - lead.size()], 1);
  CloseHostFile(file);
  std::filesystem::current_path(saved_dir_);

  // Nothing changed: nothing is written.
  EXPECT_FALSE(Sync(config));
  // A file dropped into a directory is found at the next start, one gone is no longer offered, and
  // the long name keeps its DOS name though a new long name sorts before it.
  Write("files/general/NEW.ZIP", "new");
  Write("files/general/Long Archive Aardvark.zip", "aardvark");
  std::filesystem::remove(board_ / "files/general/DEMO.ZIP");
  EXPECT_TRUE(Sync(config));
  EXPECT_EQ(Offered(1), (std::vector<std::string>{"GENERAL:LOCKED.ZIP", "GENERAL:LONGAR~1.ZIP",
                                                  "GENERAL:LONGAR~2.ZIP", "GENERAL:NEW.ZIP",
                                                  "SECRET:TOOLS.ZIP"}));
  EXPECT_EQ(std::filesystem::read_symlink(board_ / "DATA/LINKS/GENERAL/LONGAR~1.ZIP"),
            board_ / "files/general/Long Archive Name.zip");
  EXPECT_FALSE(std::filesystem::exists(board_ / "DATA/LINKS/GENERAL/DEMO.ZIP"));

  // An area taken off the board takes its data file and its links along.
  EXPECT_TRUE(Sync(Config("area GENERAL\n  directory = files/general\n")));
  EXPECT_EQ(Offered(1).back(), "GENERAL:NEW.ZIP");
  EXPECT_FALSE(std::filesystem::exists(board_ / "DATA/AREAS/SECRET.SL2"));
  EXPECT_FALSE(std::filesystem::exists(board_ / "DATA/LINKS/SECRET"));
}

TEST_F(BoardDataTest, AMissingDirectoryNamesItsAreasLine) {
  const door32::BoardConfig config = Config("ratio = 1\narea GENERAL\n  directory = nowhere\n");
  bool rebuilt = true;
  std::string error;
  EXPECT_FALSE(door32::SyncAreas(config, Paths(), rebuilt, error));
  EXPECT_EQ(error.rfind("board.cfg: line 2: area GENERAL: " + (board_ / "nowhere").string(), 0), 0u) << error;
  EXPECT_FALSE(std::filesystem::exists(board_ / "DATA"));
}

TEST_F(BoardDataTest, AManyFileAreaIsABalancedTree) {
  Write("archive.cfg", "");
  for (int i = 0; i < 1000; ++i) Write("files/many/F" + std::to_string(1000 + i) + ".ZIP", "");
  Sync(Config("area MANY\n  directory = files/many\n"));
  EXPECT_EQ(Offered(1).size(), 1000u);
  // The longest descent of a balanced tree of 1000 is 10 nodes: follow the root's left links.
  std::filesystem::current_path(board_ / "NODE1");
  HostFile file;
  HeaderBuffer lead, rest;
  OpenAreaFile(file, HostFileKind::kAreaData, "..\\DATA\\AREAS\\", "MANY", lead, rest);
  int depth = 0;
  for (std::int32_t n = HeaderRoot(lead, rest); n != 0; ++depth) {
    FileEntry entry;
    ReadHostRecord(file, HostFileKind::kAreaData, n, entry.raw.data());
    DecodeFileEntry(entry);
    n = entry.left;
  }
  CloseHostFile(file);
  std::filesystem::current_path(saved_dir_);
  EXPECT_LE(depth, 10);
}

TEST_F(BoardDataTest, ACallersRecordKeepsTheDoorsCountersAndFollowsTheHost) {
  Write("archive.cfg", "");
  std::filesystem::create_directories(board_ / "files/general");
  Sync(Config("area GENERAL\n  directory = files/general\n"));
  const door32::BoardPaths paths = Paths();
  door32::CallerRecord caller;
  caller.number = 3;
  caller.name = "robin";
  caller.level = 20;
  caller.flags = {1};
  caller.ratio = 7;
  bool created = false;
  std::string error;
  ASSERT_TRUE(door32::EnsureUser(paths, caller, created, error)) << error;
  EXPECT_TRUE(created);
  // Records 1 and 2 were never made; USER.SL2 holds record 3 at its place.
  EXPECT_EQ(std::filesystem::file_size(paths.users), 140u + 3 * 256);

  // The door counts downloads into the record (and leaves a byte of its own kind somewhere).
  UserRecord user;
  ReadUserOfNode(1, 3, user);
  user.downloads = 5;
  user.downloaded_k = 1234;
  EncodeUser(user);
  user.raw[250] = 0x5A;
  std::filesystem::current_path(board_ / "NODE1");
  WriteUser(3, user);
  std::filesystem::current_path(saved_dir_);

  // The next call: the host knows the caller under a new name and level now; the ratio given to
  // new callers changed too, which is not this caller's.
  caller.name = "Robin Hood";
  caller.level = 30;
  caller.flags = {1, 2};
  caller.ratio = 9;
  ASSERT_TRUE(door32::EnsureUser(paths, caller, created, error)) << error;
  EXPECT_FALSE(created);
  UserRecord again;
  ReadUserOfNode(1, 3, again);
  EXPECT_EQ(again.user_name, "Robin Hood");
  EXPECT_EQ(again.level, 30);
  EXPECT_EQ(again.file_level, 30);
  EXPECT_EQ(again.access.access_flags, (std::array<std::uint8_t, 4>{0x06, 0, 0, 0}));
  EXPECT_EQ(again.ratio, 7);
  EXPECT_EQ(again.downloads, 5);
  EXPECT_EQ(again.downloaded_k, 1234);
  EXPECT_EQ(again.raw[250], 0x5A);

  // A record spoilt by hand (a name longer than the record holds) still lets its caller in.
  {
    std::fstream file(paths.users, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(140 + 2 * 256 + 17);
    file.put(static_cast<char>(40));
  }
  ASSERT_TRUE(door32::EnsureUser(paths, caller, created, error)) << error;
  ReadUserOfNode(1, 3, again);
  EXPECT_EQ(again.user_name, "Robin Hood");
  EXPECT_EQ(again.downloads, 5);
}

TEST_F(BoardDataTest, NodesMakingRecordsAtOnceLoseNone) {
  Write("archive.cfg", "");
  std::filesystem::create_directories(board_ / "files/general");
  Sync(Config("area GENERAL\n  directory = files/general\n"));
  const door32::BoardPaths paths = Paths();
  constexpr int kNodes = 8;
  std::vector<pid_t> children;
  for (int i = 0; i < kNodes; ++i) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      door32::CallerRecord caller;
      caller.number = kNodes - i;  // later records first: each creation may grow the file
      caller.name = "caller " + std::to_string(caller.number);
      bool created = false;
      std::string error;
      _exit(door32::EnsureUser(paths, caller, created, error) && created ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  for (int n = 1; n <= kNodes; ++n) {
    UserRecord user;
    ReadUserOfNode(1, n, user);
    EXPECT_EQ(user.user_name, "caller " + std::to_string(n));
  }
}

}  // namespace
}  // namespace door32_test

namespace door32_test {
namespace {

TEST_F(BoardDataTest, ACallStartsInTheAreaTheCallersLastCallEndedIn) {
  Write("archive.cfg", "");
  std::filesystem::create_directories(board_ / "files/general");
  std::filesystem::create_directories(board_ / "files/secret");
  door32::BoardConfig config = Config(kTwoAreas);
  Sync(config);
  const door32::BoardPaths paths = Paths();
  EXPECT_EQ(door32::StartingArea(config, paths, 1), "GENERAL");

  // The door ends with the caller in SECRET and writes it into the node's CONFIG.SL2.
  const auto door_ends_in = [&](const std::string& area) {
    std::filesystem::current_path(board_ / "NODE1");
    ConfigRecord record;
    ReadConfig(record);
    record.caller.current_area = area;
    EncodeConfig(record);
    WriteConfig(record);
    CloseConfig();
    std::filesystem::current_path(saved_dir_);
  };
  door_ends_in("SECRET");
  std::string error;
  ASSERT_TRUE(door32::KeepCallersArea(paths, 1, 1, error)) << error;
  EXPECT_EQ(door32::StartingArea(config, paths, 1), "SECRET");
  EXPECT_EQ(door32::StartingArea(config, paths, 2), "GENERAL");
  // The node's CONFIG.SL2 is another caller's: the first caller's area stays what it was.
  ASSERT_TRUE(door32::KeepCallersArea(paths, 1, 2, error)) << error;
  EXPECT_EQ(door32::StartingArea(config, paths, 2), "GENERAL");
  EXPECT_EQ(door32::StartingArea(config, paths, 1), "SECRET");
  // An area no longer on the board is not started in.
  config = Config("area GENERAL\n  directory = files/general\n");
  EXPECT_EQ(door32::StartingArea(config, paths, 1), "GENERAL");
}

}  // namespace
}  // namespace door32_test

namespace door32_test {
namespace {

TEST_F(BoardDataTest, NodesStartingAtOnceWriteTheAreasOnce) {
  for (int i = 0; i < 200; ++i) Write("files/general/F" + std::to_string(i) + ".ZIP", "");
  const door32::BoardConfig config = Config("area GENERAL\n  directory = files/general\n");
  const door32::BoardPaths paths = Paths();
  constexpr int kNodes = 6;
  int pipes[2];
  ASSERT_EQ(pipe(pipes), 0);
  std::vector<pid_t> children;
  for (int i = 0; i < kNodes; ++i) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      bool rebuilt = false;
      std::string error;
      const bool ok = door32::SyncAreas(config, paths, rebuilt, error);
      const char answer = ok ? (rebuilt ? 'R' : '-') : 'E';
      _exit(write(pipes[1], &answer, 1) == 1 ? 0 : 1);
    }
    children.push_back(pid);
  }
  close(pipes[1]);
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
  }
  std::string answers;
  char c;
  while (read(pipes[0], &c, 1) == 1) answers += c;
  close(pipes[0]);
  std::sort(answers.begin(), answers.end());
  // One node wrote them; the others found them current, after waiting for it or not.
  EXPECT_EQ(answers, "-----R");
  std::size_t links = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(board_ / "DATA/LINKS/GENERAL")) ++links;
  EXPECT_EQ(links, 200u);
  // No stage is left behind.
  for (const auto& entry : std::filesystem::directory_iterator(board_ / "DATA"))
    EXPECT_EQ(entry.path().filename().string().rfind(".stage", 0), std::string::npos) << entry.path();
}

}  // namespace
}  // namespace door32_test

namespace door32_test {
namespace {

TEST_F(BoardDataTest, NamesNoDosNameCouldHoldAreOfferedCleanAndStillChangeTheArea) {
  Write("archive.cfg", "");
  Write("files/up/a\nfile b", "1");
  Write("files/up/\x1b[2J.zip", "2");
  const door32::BoardConfig config = Config("area UP\n  directory = files/up\n");
  EXPECT_TRUE(Sync(config));
  EXPECT_EQ(Offered(1), (std::vector<std::string>{"UP:A_FILE~1", "UP:__2J~1.ZIP"}));
  // Two files whose names joined by a line end spell the old one: a change all the same.
  std::filesystem::remove(board_ / "files/up/a\nfile b");
  Write("files/up/a", "1");
  Write("files/up/b", "1");
  EXPECT_TRUE(Sync(config));
  EXPECT_EQ(Offered(1), (std::vector<std::string>{"UP:A", "UP:B", "UP:__2J~1.ZIP"}));
}

}  // namespace
}  // namespace door32_test
