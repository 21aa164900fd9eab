/*
 * Checks the file-area search and the look-ups of areas and entries against small host directories
 * built from text descriptions. Search clears the shared call log, runs SearchFileAreas with
 * callbacks that record what they see, and returns the outcome. The callbacks take their replies
 * from the shared answer table, so a test must fill that table before it searches. Tables of cases
 * cover ordering, access, corrupted data and changes made between a search and a look-up. A
 * generated million-entry area covers depth, and a recursive model reading the same answers
 * supplies the expected calls for random trees.
 */
#include "hostdata/area_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "hostdata/tests/host_fixture.h"

namespace {

// What the callbacks saw, in order: "area NAME" for each progress call, "offer NAME" for each
// question; answers come from a table by name (default skip).
std::vector<std::string> calls;
// Keyed by file name alone, so one answer applies in whichever area the name is offered. Both
// Confirm and Model::Offer read it.
std::map<std::string, std::uint8_t> answers;

// Logs before it looks the answer up, so a skipped file still leaves its "offer" line. The replies
// are 0 to accept, 2 to abort and 1 to skip.
std::uint8_t Confirm(const std::string& name) {
  calls.push_back("offer " + name);
  auto it = answers.find(name);
  return it == answers.end() ? 1 : it->second;
}

// Writes to the same log as Confirm, which lets a test check how announcements and offers
// interleave.
void Progress(const std::string& area) { calls.push_back("area " + area); }

// Fills the decoded fields and the matching raw bytes together, so both forms agree. Flag f is bit
// f % 8 of byte f / 8: flag 30 sets bit 6 of byte 3. The level goes low byte first into raw bytes
// 6 and 7, so -1 becomes FF FF and 10 becomes 0A 00.
AccessBlock Access(std::int16_t file_level, std::vector<int> flags = {}) {
  AccessBlock access;
  for (int f : flags) access.access_flags[static_cast<std::size_t>(f / 8)] |= static_cast<std::uint8_t>(1u << (f % 8));
  std::copy(access.access_flags.begin(), access.access_flags.end(), access.raw.begin());
  access.file_level = file_level;
  access.raw[6] = static_cast<std::uint8_t>(file_level & 0xFF);
  access.raw[7] = static_cast<std::uint8_t>((file_level >> 8) & 0xFF);
  return access;
}

// The defaults are marker values no search in these tests produces, so a test can tell an output
// left alone from one that was written. After a search without a find the two names keep their
// markers while the record number is expected to be 0, not -7.
struct SearchOutcome {
  SearchResult result = SearchResult::kSearchNoMatch;
  std::string found_area = "BEFORE";
  std::string found_name = "UNTOUCHED";
  std::int32_t found_record = -7;
};

// Clears only the log; the answers stay as the test set them. SearchOutcome starts afresh on each
// call, so nothing carries over from an earlier search.
SearchOutcome Search(const std::string& request, const std::string& current, AccessBlock access) {
  calls.clear();
  SearchOutcome out;
  out.result = SearchFileAreas(request, current, Confirm, Progress, out.found_area, out.found_name,
                               out.found_record, access);
  return out;
}

// The table below fills this by position, so a change in the order of fields means changing every
// row.
struct SearchCase {
  const char* what;
  // Description text handed to Build.
  const char* host;
  const char* request;
  const char* current;
  // The caller's level, which is compared with each area's level, not a property of any file.
  std::int16_t file_level;
  std::vector<int> flags;
  std::map<std::string, std::uint8_t> answers;
  std::vector<std::string> calls;
  SearchResult result;
  std::string found_area;  // "BEFORE" when untouched
  std::string found_name;
  std::int32_t found_record;
};

// ABCD.ZIP is record 1 and the root; ABC.ZIP is record 2 on its left, because '.' sorts before
// 'D'. A descent for "ABC" therefore meets the longer name first, yet the offers come in name
// order.
constexpr const char* kTwoMatches = R"(
area FILES
  file ABCD.ZIP
  file ABC.ZIP
)";

// BETA is inserted first and becomes the root, with ALPHA to its left and GAMMA to its right. The
// expected announcements are in name order, not in the order written here.
constexpr const char* kThreeAreas = R"(
area BETA
  file TOOL.ZIP
  file TOOLS.ZIP
area ALPHA
  file TOOLBOX.ZIP
area GAMMA
  file TOOLKIT.ZIP
)";

// Expected calls follow the tree, not only the names. For request "T", the descent goes right from
// M to TM, the first name with the prefix, and offers TM's subtree in order: S is passed over,
// then TA, TB, TM and TZ are offered, and U is passed over. A link such as right=99 points past
// the last record, so a row that expects a normal result with one present shows that the link was
// not followed.
const SearchCase kSearchCases[] = {
    {"an exact match met first is accepted without a question",
     "area FILES\n  file ABC\n  file ABCD\n  file ABCDE\n", "ABC", "", 0, {}, {},
     {"area FILES"}, SearchResult::kSearchFound, "FILES", "ABC", 1},
    {"the descent meets the longer name first: both are offered, shorter first",
     kTwoMatches, "ABC", "", 0, {}, {},
     {"area FILES", "offer ABC.ZIP", "offer ABCD.ZIP"}, SearchResult::kSearchNoMatch, "BEFORE", "UNTOUCHED", 0},
    {"accepting the second offer gives its record",
     kTwoMatches, "ABC", "", 0, {}, {{"ABCD.ZIP", 0}},
     {"area FILES", "offer ABC.ZIP", "offer ABCD.ZIP"}, SearchResult::kSearchFound, "FILES", "ABCD.ZIP", 1},
    {"an answer other than accept or abort counts as skip",
     kTwoMatches, "ABC", "", 0, {}, {{"ABC.ZIP", 7}},
     {"area FILES", "offer ABC.ZIP", "offer ABCD.ZIP"}, SearchResult::kSearchNoMatch, "BEFORE", "UNTOUCHED", 0},
    {"skipping everything in every area finds nothing",
     kThreeAreas, "TOOL", "", 0, {}, {},
     {"area ALPHA", "offer TOOLBOX.ZIP", "area BETA", "offer TOOL.ZIP", "offer TOOLS.ZIP",
      "area GAMMA", "offer TOOLKIT.ZIP"},
     SearchResult::kSearchNoMatch, "BEFORE", "UNTOUCHED", 0},
    {"abort at the first candidate ends the search; no later area is announced",
     kThreeAreas, "TOOL", "", 0, {}, {{"TOOLBOX.ZIP", 2}},
     {"area ALPHA", "offer TOOLBOX.ZIP"}, SearchResult::kSearchAborted, "BEFORE", "UNTOUCHED", 0},
    {"abort inside a subtree stops the offers of the area too",
     kThreeAreas, "TOOL", "", 0, {}, {{"TOOL.ZIP", 2}},
     {"area ALPHA", "offer TOOLBOX.ZIP", "area BETA", "offer TOOL.ZIP"}, SearchResult::kSearchAborted,
     "BEFORE", "UNTOUCHED", 0},
    {"an accepted candidate stops the walk going right",
     kThreeAreas, "TOOL", "", 0, {}, {{"TOOL.ZIP", 0}},
     {"area ALPHA", "offer TOOLBOX.ZIP", "area BETA", "offer TOOL.ZIP"}, SearchResult::kSearchFound,
     "BETA", "TOOL.ZIP", 1},
    {"after an accept no record to the right is read, not even a broken one",
     "area A\n  file X.ZIP\narea B\n  right = 99\n", "X.ZIP", "", 0, {}, {},
     {"area A"}, SearchResult::kSearchFound, "A", "X.ZIP", 1},
    {"after an accepted offer no entry to its right is read",
     "area A\n  file XA.ZIP\n  file XB.ZIP right=99\n", "X", "", 0, {}, {{"XA.ZIP", 0}},
     {"area A", "offer XA.ZIP"}, SearchResult::kSearchFound, "A", "XA.ZIP", 1},
    {"after an abort no entry to the right is read",
     "area A\n  file XA.ZIP\n  file XB.ZIP right=99\narea B\n  right = 99\n", "X", "", 0, {},
     {{"XA.ZIP", 2}}, {"area A", "offer XA.ZIP"}, SearchResult::kSearchAborted, "BEFORE", "UNTOUCHED", 0},
    {"the current area first, without its level or flag test, and not again",
     "area ALPHA\narea CURRENT\n  level = 100\n  flags = 5\n  file X.ZIP\narea ZETA\n", "X", "CURRENT",
     10, {}, {}, {"area CURRENT", "offer X.ZIP", "area ALPHA", "area ZETA"},
     SearchResult::kSearchNoMatch, "BEFORE", "UNTOUCHED", 0},
    {"an accept in the current area means no walk at all",
     "area ALPHA\narea CURRENT\n  file X.ZIP\n", "X.ZIP", "CURRENT", 0, {}, {},
     {"area CURRENT"}, SearchResult::kSearchFound, "CURRENT", "X.ZIP", 1},
    {"a current area not in the index is not scanned first; the walk still runs",
     "area ALPHA\n", "X", "NOWHERE", 0, {}, {}, {"area ALPHA"}, SearchResult::kSearchNoMatch,
     "BEFORE", "UNTOUCHED", 0},
    {"an area level equal to the caller's is scanned, a higher one never announced",
     "area EQUAL\n  level = 10\narea HIGHER\n  level = 11\narea LOWER\n  level = -5\n", "X", "", 10, {}, {},
     {"area EQUAL", "area LOWER"}, SearchResult::kSearchNoMatch, "BEFORE", "UNTOUCHED", 0},
    {"area levels compare signed",
     "area NEGATIVE\n  level = -1\narea ZERO\n  level = 0\n", "X", "", -1, {}, {},
     {"area NEGATIVE"}, SearchResult::kSearchNoMatch, "BEFORE", "UNTOUCHED", 0},
    {"an area demanding a flag the caller lacks is skipped; one without flags is open",
     "area FLAGGED\n  flags = 3 30\narea OPEN\narea PARTIAL\n  flags = 3\n", "X", "", 0, {1, 3}, {},
     {"area OPEN", "area PARTIAL"}, SearchResult::kSearchNoMatch, "BEFORE", "UNTOUCHED", 0},
    {"a caller holding every flag enters",
     "area FLAGGED\n  flags = 0 9 17 31\n", "X", "", 0, {0, 9, 17, 31, 4}, {},
     {"area FLAGGED"}, SearchResult::kSearchNoMatch, "BEFORE", "UNTOUCHED", 0},
    {"a lower-case stored name is never offered",
     "area FILES\n  file readme.zip\n  file README.TXT\n", "README", "", 0, {}, {},
     {"area FILES", "offer README.TXT"}, SearchResult::kSearchNoMatch, "BEFORE", "UNTOUCHED", 0},
    {"the current area is skipped in the walk only on a byte-exact name",
     "area Uploads\n  file A.ZIP\n", "A", "UPLOADS", 0, {}, {},
     {"area Uploads", "offer A.ZIP", "area Uploads", "offer A.ZIP"}, SearchResult::kSearchNoMatch,
     "BEFORE", "UNTOUCHED", 0},
    {"a byte-exact current area is scanned once",
     "area Uploads\n  file A.ZIP\n", "A", "Uploads", 0, {}, {},
     {"area Uploads", "offer A.ZIP"}, SearchResult::kSearchNoMatch, "BEFORE", "UNTOUCHED", 0},
    {"an empty index calls no callback", "", "A", "UPLOADS", 0, {}, {}, {},
     SearchResult::kSearchNoMatch, "BEFORE", "UNTOUCHED", 0},
    {"an empty area is still announced",
     "area EMPTY\narea FULL\n  file A.ZIP\n", "A", "", 0, {}, {},
     {"area EMPTY", "area FULL", "offer A.ZIP"}, SearchResult::kSearchNoMatch, "BEFORE", "UNTOUCHED", 0},
    {"no name beginning with the request: the descent ends without offers",
     "area FILES\n  file M.ZIP\n  file C.ZIP\n  file X.ZIP\n  file B.ZIP\n", "D", "", 0, {}, {},
     {"area FILES"}, SearchResult::kSearchNoMatch, "BEFORE", "UNTOUCHED", 0},
    {"a prefix in a right subtree: every match of the run, in order",
     "area FILES\n  file M\n  file C\n  file TM\n  file TA\n  file TZ\n  file S\n  file TB\n  file U\n",
     "T", "", 0, {}, {}, {"area FILES", "offer TA", "offer TB", "offer TM", "offer TZ"},
     SearchResult::kSearchNoMatch, "BEFORE", "UNTOUCHED", 0},
    {"each area file's pages are its own: the next file is read again where the last was read",
     "area A\n  links = manual\n  records = 40\n  file A.ZIP right=40\n  file Y.ZIP record=40\n"
     "area B\n  links = manual\n  records = 40\n  file A.ZIP right=40\n  file X.ZIP record=40\n",
     "X.ZIP", "", 0, {}, {}, {"area A", "area B"}, SearchResult::kSearchFound, "B", "X.ZIP", 40},
    {"the search compares bytes exactly: a shorter name is no match",
     "area FILES\n  file AB\n", "ABC", "", 0, {}, {}, {"area FILES"}, SearchResult::kSearchNoMatch,
     "BEFORE", "UNTOUCHED", 0},
};

// Adds nothing to the fixture; it gives these tests a suite name of their own.
class AreaSearchTest : public HostDirTest {};

TEST_F(AreaSearchTest, SearchesOverSmallTrees) {
  for (const SearchCase& c : kSearchCases) {
    SCOPED_TRACE(c.what);
    Reset();
    Build(c.host);
    // Must be in place before Search, since Confirm reads the table during the call.
    answers = c.answers;
    SearchOutcome out = Search(c.request, c.current, Access(c.file_level, c.flags));
    EXPECT_EQ(calls, c.calls);
    EXPECT_EQ(out.result, c.result);
    EXPECT_EQ(out.found_area, c.found_area);
    EXPECT_EQ(out.found_name, c.found_name);
    EXPECT_EQ(out.found_record, c.found_record);
  }
  // The table outlives the test, and an answer left behind would change the offers of a later test
  // that uses the same file name.
  answers.clear();
}

// The stored name comes back in its own letter case, "alpha" for a look-up of "ALPHA". A whole
// name is needed: "ZUL" does not find ZULU, and an empty name finds nothing.
TEST_F(AreaSearchTest, FindAreaIgnoresCaseAndFillsTheBuffer) {
  Build(R"(
area MIDDLE
  data_path = AREAS\
  file_path = FILES\MIDDLE\
  level = 20
  cost_factor = 3
area alpha
area ZULU
)");
  // Reused for each look-up, so the later name check also shows that the buffer was filled again.
  FileAreaRecord area;
  ASSERT_TRUE(FindArea("middle", AreaIndex::kFileDir, area));
  EXPECT_EQ(area.name, "MIDDLE");
  EXPECT_EQ(area.area_data_path, "AREAS\\");
  EXPECT_EQ(area.file_path, "FILES\\MIDDLE\\");
  EXPECT_EQ(area.area_level, 20);
  EXPECT_EQ(area.cost_factor, 3);
  ASSERT_TRUE(FindArea("ALPHA", AreaIndex::kFileDir, area));
  EXPECT_EQ(area.name, "alpha");
  ASSERT_TRUE(FindArea("Zulu", AreaIndex::kFileDir, area));
  EXPECT_FALSE(FindArea("ZUL", AreaIndex::kFileDir, area));
  EXPECT_FALSE(FindArea("", AreaIndex::kFileDir, area));

  // The host's other index has the same shape and is read only when asked for.
  EXPECT_EQ(RunErrorOf([&] { FindArea("MIDDLE", AreaIndex::kSubBoard, area); }), 2);
  // The copy makes the same look-up succeed, which ties the error 2 above to the absent file and
  // not to the area name.
  std::filesystem::copy_file(dir_ / "FILEDIR.SL2", dir_ / "SUBBOARD.SL2");
  EXPECT_TRUE(FindArea("MIDDLE", AreaIndex::kSubBoard, area));
}

// The result is the entry's record number, counted from 1 in the order the files are listed, or 0
// when no name matches. "NEXT" gives 0 although NEXT.ARJ exists, because a look-up takes no
// prefixes.
TEST_F(AreaSearchTest, FindFileEntryIgnoresCase) {
  Build(R"(
area FILES
  data_path = AREAS\
  file MIDDLE.ZIP
  file readme.zip
  file ZIP.ZIP
  file A.ZIP
  file NEXT.ARJ
)");
  struct Case {
    const char* name;
    std::int32_t record;
  };
  const Case cases[] = {{"MIDDLE.ZIP", 1}, {"README.ZIP", 2}, {"readme.ZIP", 2}, {"zip.zip", 3},
                        {"A.ZIP", 4},      {"NEXT.ARJ", 5},   {"NEXT", 0},       {"B.ZIP", 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(FindFileEntry(c.name, "FILES", "AREAS\\"), c.record) << c.name;
  }
  EXPECT_EQ(FindFileEntry("A.ZIP", "files", "areas\\"), 4);  // the platform matches letter case
}

// Bytes written over an area data file in place, as another node of the host would write them;
// the file's time is set well apart from the search's, as any later write leaves it.
void WriteOverEntry(const std::filesystem::path& file, std::int32_t record, std::size_t offset,
                    const std::vector<std::uint8_t>& bytes) {
  {
    // Opening for both input and output keeps the existing bytes; output alone would empty the
    // file first.
    std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
    // Entries of 256 bytes follow a 268-byte header and are numbered from 1. Offset 17 of record 3
    // is therefore 268 + 512 + 17 = 797.
    out.seekp(static_cast<std::streamoff>(268 + (record - 1) * 256 + offset));
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  // Runs after the block above has closed the stream, because bytes flushed later would set the
  // time anew and undo the shift.
  std::filesystem::last_write_time(file, std::filesystem::last_write_time(file) - std::chrono::hours(1));
}

TEST_F(AreaSearchTest, TheLookUpAfterASearchFindsWhatTheFileHoldsThen) {
  // M.ZIP is the root (record 1), C.ZIP its left (2), X.ZIP its right (3); OTHER holds X.ZIP as
  // record 2. A search for X.ZIP in FILES stops at record 3; the visit then looks the name up again.
  constexpr const char* kHost = R"(
area FILES
  data_path = AREAS\
  file M.ZIP
  file C.ZIP
  file X.ZIP
area OTHER
  data_path = AREAS\
  file A.ZIP
  file X.ZIP
)";
  // A callable, not a stored path, so the path is put together when a case's change runs.
  const auto files = [this] { return dir_ / "AREAS" / "FILES.SL2"; };
  struct Case {
    const char* what;
    // Runs between the search and the look-up, standing for another node's write at that moment.
    std::function<void()> meanwhile;
    const char* name;
    const char* area;
    std::int32_t record;
  };
  // In the renaming row the look-up goes right from M.ZIP to record 3, finds Y.ZIP there and has
  // no left link to follow, so the result is 0. Returning the record remembered from the search
  // would give 3.
  const Case cases[] = {
      {"the file as the search left it", [] {}, "X.ZIP", "FILES", 3},
      {"another area's file", [] {}, "X.ZIP", "OTHER", 2},
      {"another name", [] {}, "C.ZIP", "FILES", 2},
      {"the found record renamed", [&] { WriteOverEntry(files(), 3, 17, {5, 'Y', '.', 'Z', 'I', 'P'}); },
       "X.ZIP", "FILES", 0},
      {"the name moved to another record, the old one left unlinked with its name",
       [&] {
         // The name is stored as a length byte at offset 17 followed by its characters, so the 5
         // has to match the five characters of X.ZIP.
         WriteOverEntry(files(), 2, 17, {5, 'X', '.', 'Z', 'I', 'P'});
         // Turns the root's right link, little-endian at offset 5, from record 3 to record 2.
         // Record 3 still holds the name X.ZIP but can no longer be reached, so the look-up must
         // answer 2.
         WriteOverEntry(files(), 1, 5, {2, 0, 0, 0});
       },
       "X.ZIP", "FILES", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Reset();
    Build(kHost);
    const SearchOutcome out = Search("X.ZIP", "", Access(0));
    // Each row assumes the search really stopped at record 3; without that the look-up would not
    // be tested against a remembered position.
    ASSERT_EQ(out.found_record, 3);
    c.meanwhile();
    EXPECT_EQ(FindFileEntry(c.name, c.area, "AREAS\\"), c.record);
  }

  // Lower-case names on the search's path, which compares bytes, where the look-up compares the
  // names upper-cased: it stops at a name equal but for letter case, and it turns the other way
  // at 'a' (after 'X' as bytes, before it upper-cased).
  struct CaseTwin {
    const char* files;
    // Record expected from the search, which compares bytes as they are.
    std::int32_t searched;
    // Record expected from the look-up, which compares upper-cased names.
    std::int32_t looked_up;
  };
  // In the first tree the search goes left from x.zip, since 'X' (0x58) is below 'x' (0x78), and
  // finds record 2, while the look-up already matches record 1. In the second the search goes left
  // from a.zip to record 2, but the look-up sees 'X' above 'A' and goes right to record 3.
  const CaseTwin twins[] = {
      {"  file x.zip left=2\n  file X.ZIP\n", 2, 1},
      {"  file a.zip left=2 right=3\n  file X.ZIP\n  file X.ZIP\n", 2, 3},
  };
  for (const CaseTwin& t : twins) {
    SCOPED_TRACE(t.files);
    Reset();
    // The manual setting is needed because these trees are deliberately linked by the left and
    // right values in the text, including two entries with the same name.
    Build(std::string("area FILES\n  data_path = AREAS\\\n  links = manual\n") + t.files);
    ASSERT_EQ(Search("X.ZIP", "", Access(0)).found_record, t.searched);
    EXPECT_EQ(FindFileEntry("X.ZIP", "FILES", "AREAS\\"), t.looked_up);
  }
}

// The result is 0 for equal, 1 when the first name sorts after the second and 2 when it sorts
// before. Code that links or descends tests for 2 to go left, so these values cannot be swapped or
// turned into a signed result.
TEST(CompareNames, OrdersUpperCasedBytes) {
  struct Case {
    const char* a;
    const char* b;
    int order;
  };
  // "_" (0x5F) lies below "a" (0x61) as a byte but above its upper-case form (0x41), hence 1. The
  // rows with bytes from 0x80 up need an unsigned comparison: as a signed char, 0x82 would sort
  // before "Z".
  const Case cases[] = {
      {"abc", "ABC", 0}, {"", "", 0},       {"ABD", "ABC", 1},  {"AB", "ABC", 2},
      {"ABC", "AB", 1},  {"a", "B", 2},     {"{", "a", 1},      {"_", "a", 1},
      {"\x82", "Z", 1},  {"\x82", "\x90", 2}, {"\xe9", "\xc9", 1},  // only a-z change case
  };
  for (const Case& c : cases) EXPECT_EQ(CompareNames(c.a, c.b), c.order) << c.a << " / " << c.b;
}

// Bad host data: each ends with the run-time error of the fault, and nothing is written.
struct BadCase {
  const char* what;
  std::string host;
  // Relative to the host directory; it may name a directory as well as a file.
  const char* remove;  // a file removed after building, or nullptr
  // The expected run-time error: 2 for a missing file, 3 for a missing directory, 100 for a record
  // that cannot be read, which includes bad links and cycles.
  int code;
};

// Truncating an area data file to 300 bytes leaves its 268-byte header and 32 bytes of the first
// 256-byte entry. The link 0x01000002 would wrap to record 2 in 32-bit arithmetic, as 0x01000000 *
// 256 is exactly 2^32. The shared-node row has no cycle: its three records would be visited seven
// times (XC, XB, XC, XA, XC, XB, XC), and more visits than records has to end in error 100 too.
const BadCase kBadCases[] = {
    {"the area index is missing", "area A\n", "FILEDIR.SL2", 2},
    {"the area index's directory is missing", "config\n  data_path = DATA\\\narea A\n", "DATA", 3},
    {"an area data file is missing", "area GONE\n  data_file = none\n", nullptr, 2},
    {"the area index's header is cut", "area A\nfiledir\n  truncate = 100\n", nullptr, 100},
    {"an area record is cut", "area A\nfiledir\n  truncate = 200\n", nullptr, 100},
    {"an area data file's header is cut", "area A\n  truncate = 140\n", nullptr, 100},
    {"an entry is cut", "area A\n  file X.ZIP\n  truncate = 300\n", nullptr, 100},
    {"the index's root dangles", "area A\nfiledir\n  root = 2\n", nullptr, 100},
    {"the index's root is negative", "area A\nfiledir\n  root = -1\n", nullptr, 100},
    {"an area's left link dangles", "area B\n  left = 5\n", nullptr, 100},
    {"an area's right link is negative", "area B\n  right = -3\n", nullptr, 100},
    // 0x08000002 is record 2 again when its position is taken in 32 bits.
    {"an area's link far past the end", "filedir\n  links = manual\narea B\n  left = 0x08000002\narea A\n",
     nullptr, 100},
    {"two areas point at each other",
     "filedir\n  links = manual\narea A\n  right = 2\narea B\n  left = 1\n", nullptr, 100},
    {"an area points at itself", "area A\n  right = 1\n", nullptr, 100},
    {"a file tree's root dangles", "area A\n  root = 9\n  file X.ZIP\n", nullptr, 100},
    {"a file link dangles on the descent", "area A\n  file M.ZIP right=4\n", nullptr, 100},
    {"a file link far past the end",
     "area A\n  links = manual\n  file M.ZIP right=0x01000002\n  file X.ZIP\n", nullptr, 100},
    {"a file link is negative among the offers", "area A\n  file XA.ZIP left=-2\n", nullptr, 100},
    {"a cycle on the descent",
     "area A\n  links = manual\n  file M.ZIP right=2\n  file N.ZIP right=1\n", nullptr, 100},
    {"a cycle among the offers",
     "area A\n  links = manual\n  file XA.ZIP left=2\n  file XB.ZIP right=1\n", nullptr, 100},
    {"a node shared by two parents, offered without end",
     "area A\n  links = manual\n  file XA.ZIP left=2 right=2\n  file XB.ZIP left=3 right=3\n  file XC.ZIP\n",
     nullptr, 100},
    {"an area name of length 255 names no file", "area A\n  raw 17 = 255 \"ZZZZZZZZZZ\"\n", nullptr, 2},
    {"an area data path of length 255 names no file",
     "area A\n  raw 26 = 255 \"" + std::string(81, 'Q') + "\"\n", nullptr, 2},
};

TEST_F(AreaSearchTest, CorruptedHostDataEndsWithTheRunTimeError) {
  for (const BadCase& c : kBadCases) {
    SCOPED_TRACE(c.what);
    Reset();
    Build(c.host);
    // remove_all is used because one row removes the directory DATA with what it holds.
    if (c.remove) std::filesystem::remove_all(dir_ / c.remove);
    // Taken after the removal, so the comparison below covers only what the search itself did.
    const auto before = Snapshot();
    answers.clear();
    SearchOutcome out;
    EXPECT_EQ(RunErrorOf([&] {
                out.result = SearchFileAreas("X", "", Confirm, Progress, out.found_area,
                                             out.found_name, out.found_record, Access(0));
              }),
              c.code);
    EXPECT_EQ(Snapshot(), before);
    // The error has to leave the caller's outputs alone; a half-written result would replace the
    // marker.
    EXPECT_EQ(out.found_area, "BEFORE");
  }
}

// Both trees loop: record 1 points right to record 2, which points right back to record 1. "Z" and
// "Z.ZIP" sort after every name there, so the look-ups would keep going right until the loop is
// detected and reported as error 100.
TEST_F(AreaSearchTest, LookupsOverCorruptedTreesEndWithTheReadFailure) {
  Build(R"(
filedir
  links = manual
area M
  right = 2
  data_path = AREAS\
  links = manual
  file M.ZIP right=2
  file N.ZIP right=1
area N
  right = 1
)");
  FileAreaRecord area;
  EXPECT_EQ(RunErrorOf([&] { FindArea("Z", AreaIndex::kFileDir, area); }), 100);
  EXPECT_EQ(RunErrorOf([&] { FindFileEntry("Z.ZIP", "M", "AREAS\\"); }), 100);
  // A corrupted tree is no obstacle by itself: N.ZIP is met at the second step, before the bad
  // link is followed.
  EXPECT_EQ(FindFileEntry("N.ZIP", "M", "AREAS\\"), 2);
}

TEST_F(AreaSearchTest, StringFieldsOfLength255AreReadWithinTheirFields) {
  // Each record's length byte claims 255 characters; the text is cut at its field, so the names
  // the search compares and hands on hold only the field's own bytes. UserName has no field of its
  // own: it is read with the length byte's count, as far as the record reaches.
  Build(R"(
user 1
  raw 17 = 255 "USERNAME-THAT-FILLS-ITS-WHOLE-FIELD"
area ABCDEFGH
  file ABCDEFGHIJKL
  raw 17 = 255
)");
  UserRecord user;
  ReadUser(1, user);
  const std::string name = "USERNAME-THAT-FILLS-ITS-WHOLE-FIELD";
  // The characters start at byte 18, after the length byte at 17, so only 238 of the claimed 255
  // fit in the 256-byte record.
  EXPECT_EQ(user.user_name.size(), 256u - 18u);
  EXPECT_EQ(user.user_name.substr(0, name.size()), name);
  FileAreaRecord area;
  // The name fills its 8-byte field, so this match succeeds only if the claimed length of 255 is
  // cut to 8; otherwise bytes of the next field would join the name.
  ASSERT_TRUE(FindArea("ABCDEFGH", AreaIndex::kFileDir, area));
  std::string found_area, found_name;
  std::int32_t found_record = 0;
  calls.clear();
  EXPECT_EQ(SearchFileAreas("ABCDEFGHIJKL", "", Confirm, Progress, found_area, found_name,
                            found_record, Access(0)),
            SearchResult::kSearchFound);
  EXPECT_EQ(found_name, "ABCDEFGHIJKL");
}

// Counts the offers of a long walk and keeps the first and the last, instead of logging each.
std::int64_t offer_count = 0;
std::string first_offer, last_offer;
// Replies skip every time, which makes the walk go through every match. Resetting offer_count to 0
// is enough to start again, since the first offer then overwrites first_offer.
std::uint8_t CountOffer(const std::string& name) {
  if (offer_count++ == 0) first_offer = name;
  last_offer = name;
  return 1;
}

TEST_F(AreaSearchTest, AMillionEntriesInSortedOrderAreSearchedWithoutExhaustingTheStack) {
  // Names added in sorted order make a tree as high as it has entries: a chain to the right
  // (shaped here directly, as insertion would make it). Its mirror, a chain to the left, has every
  // node wait for its left subtree.
  const int kEntries = 1000000;
  hostbuild::Description d;
  hostbuild::AreaSpec chain;
  chain.name = "CHAIN";
  // Keeps the links set below as the tree's shape. The mirror needs this as well and gets it from
  // the copy.
  chain.data_file.manual_links = true;
  chain.files.resize(kEntries);
  // Copied before the names are filled in, so it takes over the manual links and the number of
  // entries but none of the chain's links.
  hostbuild::AreaSpec mirror = chain;
  mirror.name = "MIRROR";
  char name[16];
  // Name i goes into record i + 1 of the chain, linked right to record i + 2. In the mirror it
  // goes into record kEntries - i, linked left to the next record, which holds name i - 1. Record
  // 1 of the mirror thus holds F0999999 and points to record 2, and the last record holds F0000000
  // with no link.
  for (int i = 0; i < kEntries; ++i) {
    std::snprintf(name, sizeof name, "F%07d", i);
    hostbuild::FileSpec& up = chain.files[static_cast<std::size_t>(i)];
    up.name = name;
    if (i + 1 < kEntries) up.node.right = i + 2;
    hostbuild::FileSpec& down = mirror.files[static_cast<std::size_t>(kEntries - 1 - i)];
    down.name = name;
    if (i > 0) down.node.left = kEntries - i + 1;
  }
  d.areas.push_back(std::move(chain));
  d.areas.push_back(std::move(mirror));
  BuildFrom(d);

  for (const char* area : {"CHAIN", "MIRROR"}) {
    SCOPED_TRACE(area);
    offer_count = 0;
    std::string found_area, found_name;
    std::int32_t found_record = 0;
    calls.clear();
    EXPECT_EQ(SearchFileAreas("F", area, CountOffer, Progress, found_area, found_name, found_record,
                              Access(-1)),  // too low for the walk: only the current area is scanned
              SearchResult::kSearchNoMatch);
    // One announcement shows that the other area was not entered, so the offer count belongs to
    // this tree alone.
    EXPECT_EQ(calls, (std::vector<std::string>{std::string("area ") + area}));
    EXPECT_EQ(offer_count, kEntries);
    EXPECT_EQ(first_offer, "F0000000");
    EXPECT_EQ(last_offer, "F0999999");
  }
  // Each of these two names sits in the last record of its chain, so the look-up has to pass
  // through all million entries.
  EXPECT_EQ(FindFileEntry("F0999999", "CHAIN", ""), kEntries);
  EXPECT_EQ(FindFileEntry("F0000000", "MIRROR", ""), kEntries);
  // Sorts after F0000000 and before F0000001, so the look-up steps right once, finds no left link
  // at the second entry and gives 0.
  EXPECT_EQ(FindFileEntry("F0000000X", "CHAIN", ""), 0);
}

// The search against a model of the host's recursive walks, over random trees: the order of the
// callbacks and the outcome must be the same.
struct ModelNode {
  std::string name;
  // Indexes into ModelTree::nodes, where -1 means no child. They count from 0, unlike the host's
  // record numbers.
  int left = -1, right = -1;
};
struct ModelTree {
  std::vector<ModelNode> nodes;
  int root = -1;
  // Goes left only when the new name sorts before the node's, so an equal name would go right. The
  // node is appended before the descent because `next` refers into the vector, and growing the
  // vector later could leave that reference dangling.
  void Insert(const std::string& name) {
    nodes.push_back({name});
    const int added = static_cast<int>(nodes.size()) - 1;
    if (root < 0) {
      root = added;
      return;
    }
    int n = root;
    while (true) {
      // A reference to the parent's link, so assigning to it attaches the new node without
      // remembering which side was taken.
      int& next = CompareNames(name, nodes[static_cast<std::size_t>(n)].name) == 2
                      ? nodes[static_cast<std::size_t>(n)].left
                      : nodes[static_cast<std::size_t>(n)].right;
      if (next < 0) {
        next = added;
        return;
      }
      n = next;
    }
  }
};
struct Model {
  std::vector<std::string> area_names;
  ModelTree areas;
  // The same index also serves `areas.nodes` and `area_names`; Scan relies on this, so the three
  // must be filled together.
  std::vector<ModelTree> files;  // by area insertion index
  std::string request, current;
  std::vector<std::string> log;
  bool found = false, aborted = false;
  std::string found_name;

  // Visits the subtree in name order and offers names that begin with the request. An accept or an
  // abort stops the whole recursion: each level checks both flags after its left subtree and again
  // before going right.
  void Offer(const ModelTree& t, int n) {
    const ModelNode& e = t.nodes[static_cast<std::size_t>(n)];
    if (e.left >= 0) {
      Offer(t, e.left);
      if (found || aborted) return;
    }
    if (e.name.compare(0, request.size(), request) == 0 && e.name.size() >= request.size()) {
      log.push_back("offer " + e.name);
      auto it = answers.find(e.name);
      const std::uint8_t a = it == answers.end() ? 1 : it->second;
      if (a == 0) {
        found = true;
        found_name = e.name;
      } else if (a == 2) {
        aborted = true;
        return;
      }
    }
    if (!found && !aborted && e.right >= 0) Offer(t, e.right);
  }
  // Announces the area before looking at its tree, so an empty area is logged too. The exact test
  // comes before the prefix test, which is why an exact name met first is taken without a
  // question, while one lower in an offered subtree is asked about like the others. Names sharing
  // a prefix are adjacent in order, so the first one met on the descent has all the others below
  // it.
  void Scan(int area) {
    log.push_back("area " + area_names[static_cast<std::size_t>(area)]);
    const ModelTree& t = files[static_cast<std::size_t>(area)];
    int n = t.root;
    while (n >= 0) {
      const ModelNode& e = t.nodes[static_cast<std::size_t>(n)];
      if (e.name == request) {
        found = true;
        found_name = e.name;
        return;
      }
      if (e.name.size() >= request.size() && e.name.compare(0, request.size(), request) == 0) {
        Offer(t, n);
        return;
      }
      // Compares plain bytes, whereas Insert compares upper-cased names. The two agree here
      // because the generated names hold only the capitals A to C.
      n = request < e.name ? e.left : e.right;
    }
  }
  // Leaves out the current area by exact name, as Run has already scanned it. The flags are tested
  // again after the left subtree, since the search may have ended there.
  void Walk(int n) {
    if (n < 0) return;
    const ModelNode& a = areas.nodes[static_cast<std::size_t>(n)];
    Walk(a.left);
    if (!found && !aborted && a.name != current) Scan(n);
    if (!found && !aborted) Walk(a.right);
  }
  // Scans the current area first and walks the tree only if that neither found nor aborted. The
  // model has no level or flag tests, so it fits only areas that are open to the caller.
  void Run() {
    for (std::size_t i = 0; i < area_names.size(); ++i)
      if (CompareNames(area_names[i], current) == 0) Scan(static_cast<int>(i));
    if (!found && !aborted) Walk(areas.root);
  }
};

TEST_F(AreaSearchTest, CallbacksFollowTheRecursiveWalksOverRandomTrees) {
  // The fixed seed, with plain remainders in place of library distributions, gives the same trees
  // on every run and platform, so a failing round can be repeated by its number.
  std::mt19937 random(20240611);
  // One to max_length letters out of three, a small alphabet that makes shared prefixes and exact
  // matches frequent.
  auto random_name = [&](int max_length) {
    std::string s;
    const int length = 1 + static_cast<int>(random() % static_cast<unsigned>(max_length));
    for (int i = 0; i < length; ++i) s += static_cast<char>('A' + random() % 3);
    return s;
  };
  for (int round = 0; round < 150; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Reset();
    hostbuild::Description d;
    Model model;
    const int area_count = static_cast<int>(random() % 6);
    for (int a = 0; a < area_count; ++a) {
      std::string name = random_name(3);
      // Skipping a repeated name can leave fewer areas than area_count. The first name is always
      // kept, which the choice of current area below depends on.
      if (std::find(model.area_names.begin(), model.area_names.end(), name) != model.area_names.end()) continue;
      hostbuild::AreaSpec spec;
      spec.name = name;
      ModelTree tree;
      std::vector<std::string> seen;
      const int file_count = static_cast<int>(random() % 12);
      for (int f = 0; f < file_count; ++f) {
        std::string file = random_name(4);
        if (std::find(seen.begin(), seen.end(), file) != seen.end()) continue;
        seen.push_back(file);
        hostbuild::FileSpec fs;
        fs.name = file;
        spec.files.push_back(fs);
        // Inserted in the order the files are added to the description. The order decides the
        // shape, and the shape decides whether an exact name is met before a longer one, so both
        // sides need the same sequence.
        tree.Insert(file);
      }
      model.area_names.push_back(name);
      model.areas.Insert(name);
      model.files.push_back(tree);
      d.areas.push_back(spec);
    }
    BuildFrom(d);
    answers.clear();
    // The drawn names may not exist in any area, in which case the answer is never used; other
    // offers get the default skip.
    for (int k = 0; k < 3; ++k) {
      const std::string target = random_name(4);
      answers[target] = static_cast<std::uint8_t>(random() % 3);
    }
    model.request = random_name(2);
    // "NONE" cannot match an area, because area names use only the letters A to C. It covers the
    // walk without a current area.
    model.current = area_count > 0 && random() % 2 ? model.area_names[0] : "NONE";
    model.Run();
    SearchOutcome out = Search(model.request, model.current, Access(0));
    EXPECT_EQ(calls, model.log) << "request " << model.request;
    const SearchResult expected = model.found     ? SearchResult::kSearchFound
                                  : model.aborted ? SearchResult::kSearchAborted
                                                  : SearchResult::kSearchNoMatch;
    EXPECT_EQ(out.result, expected);
    // The model keeps no record numbers, so a find is checked by name and by a record above 0;
    // without a find the record must be 0.
    if (model.found) {
      EXPECT_EQ(out.found_name, model.found_name);
      EXPECT_GT(out.found_record, 0);
    } else {
      EXPECT_EQ(out.found_record, 0);
    }
  }
  answers.clear();
}

}  // namespace
