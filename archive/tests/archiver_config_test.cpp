// archive.cfg as the operator writes it, and what the door makes of each line.
#include "archive/archiver_config.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "archive/tests/archive_scratch.h"
#include "platform/runtime.h"

namespace {

using archive_test::PutFile;
using archive_test::ScratchDir;

// A flat copy of one list entry whose signature is text, so whole lists can be compared with a
// single check. The cases fill it by position, so the order of its fields must not change.
struct Entry {
  int self_extracting = 0;
  std::string extension, program, parameters;
  std::string signature;  // "50 4B -- 04": the positions up to the last compared one
  friend bool operator==(const Entry&, const Entry&) = default;
};

// Found through the type's own namespace when a comparison fails, so the message shows readable
// entries rather than raw bytes.
std::ostream& operator<<(std::ostream& out, const Entry& e) {
  return out << "{" << e.self_extracting << " \"" << e.extension << "\" \"" << e.program << "\" \""
             << e.parameters << "\" [" << e.signature << "]}";
}

// Open positions before the last compared one stay visible as "--" and those after it are dropped:
// 50, open, 04 and then seventeen open positions give "50 -- 04", and an entry that compares
// nothing gives an empty text.
std::string SignatureText(const ArchiverEntry& entry) {
  std::vector<std::string> positions;
  for (const SignaturePosition& p : entry.signature) {
    // Two digits and the terminating zero; a one-byte value never needs more.
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", p.value);
    // The value of an open position is deliberately left out, since matching ignores it too.
    positions.push_back(p.used ? hex : "--");
  }
  while (!positions.empty() && positions.back() == "--") positions.pop_back();
  std::string text;
  for (const std::string& p : positions) text += (text.empty() ? "" : " ") + p;
  return text;
}

// Walks the raw links from the first entry, so a broken link or a wrong order shows up as a
// difference. The strings are copied, so the result stays valid after a reload has released the
// entries.
std::vector<Entry> ListedEntries() {
  std::vector<Entry> entries;
  for (const ArchiverEntry* e = ArchiverList().first; e != nullptr; e = e->next) {
    entries.push_back({e->self_extracting, e->extension, e->program, e->parameters, SignatureText(*e)});
  }
  return entries;
}

// The packer record has no comparison of its own, so its three fields are copied into this one.
struct Packer {
  std::string extension, program, parameters;
  friend bool operator==(const Packer&, const Packer&) = default;
};
std::ostream& operator<<(std::ostream& out, const Packer& p) {
  return out << "{\"" << p.extension << "\" \"" << p.program << "\" \"" << p.parameters << "\"}";
}

// The content of one archive.cfg and all that must follow from loading it. The run-time error
// defaults to 0, so a case names it only when loading has to fail.
struct ConfigCase {
  const char* name;
  std::optional<std::string> file;  // nullopt: there is no archive.cfg
  std::vector<Entry> entries;
  Packer packer;
  int run_error = 0;
};

void PrintTo(const ConfigCase& c, std::ostream* out) { *out << c.name; }

// Pads the long-line case: its first 14 characters and 236 blanks make 250, so $11 fills 251 to
// 253 and $22 starts at 254.
std::string Spaces(std::size_t n) { return std::string(n, ' '); }

const std::vector<ConfigCase>& ConfigCases() {
  // Where no '$' is left, tokens are simply the next two characters. "UN:12345" has no quotes
  // either, so its fields are empty and it splits into "UN", ":1", "23" and "45", read as 00 01 23
  // 45 because characters that are no digits count as 0. In the same way " ;4B" after $50 gives 00
  // and then 4B.
  static const std::vector<ConfigCase> cases = {
      {"OnlyCommentsAndBlankLines",
       "; the un-archivers\r\n\r\n     \r\n   ; indented comment UN: \"ZIP\" \"unzip\" \"\" $50\r\n", {}, {}},
      {"EmptyFile", "", {}, {}},
      {"OrdinaryLine",
       "UN: \"ZIP\" \"unzip\" \"-qq -n\" $50 $4B $03 $04\r\n",
       {{0, "ZIP", "unzip", "-qq -n", "50 4B 03 04"}}, {}},
      {"KeysInAnyCaseAndAnyUnKey",
       "un: \"A\" \"a\" \"\" $01\r\nUn: \"B\" \"b\" \"\" $02\r\nUNZZZ: \"C\" \"c\" \"\" $03\r\n"
       "UNSFX: \"D\" \"d\" \"\" $04\r\nunsfx: \"E\" \"e\" \"\" $05\r\n",
       {{0, "A", "a", "", "01"}, {0, "B", "b", "", "02"}, {0, "C", "c", "", "03"},
        {1, "D", "d", "", "04"}, {1, "E", "e", "", "05"}},
       {}},
      {"OtherKeysAndLinesWithoutColonAreIgnored",
       "ZIP: \"ZIP\" \"unzip\" \"\" $50\r\nU: \"X\" \"x\" \"\"\r\nUN \"Y\" \"y\" \"\"\r\n", {}, {}},
      {"LeadingBlanksBeforeTheKey", "    UN: \"ZIP\" \"unzip\" \"\" $50   \r\n",
       {{0, "ZIP", "unzip", "", "50"}}, {}},
      {"SemicolonLaterInALineIsReadAsTokens",
       "UN: \"ZIP\" \"unzip\" \"x\" $50 ;4B\r\n", {{0, "ZIP", "unzip", "x", "50 00 4B"}}, {}},
      {"LineEndingWithItsThirdFieldLeavesAllOpen",
       "UN: \"ALL\" \"any\" \"-x\"\r\n", {{0, "ALL", "any", "-x", ""}}, {}},
      {"NoDoubleQuoteReadsTheKeyAsTokens", "UN:12345\r\n", {{0, "", "", "", "00 01 23 45"}}, {}},
      {"MissingClosingQuoteEmptiesTheRest",
       "UN: \"ZIP\" \"unzip -qq $50 $4B\r\n", {{0, "ZIP", "", "", "50 4B"}}, {}},
      {"OpenPositionsHoldTheirPlace",
       "UN: \"X\" \"p\" \"\" $1A $2B $-- $3C\r\n", {{0, "X", "p", "", "1A 2B -- 3C"}}, {}},
      {"TokensWithoutBlanksAndInLowerCase",
       "UN: \"GZ\" \"unar\" \"\"$1f$8B\r\n", {{0, "GZ", "unar", "", "1F 8B"}}, {}},
      {"TokensAfterTheTwentiethAreIgnored",
       "UN: \"X\" \"p\" \"\" $01 $02 $03 $04 $05 $06 $07 $08 $09 $0A $0B $0C $0D $0E $0F $10 $11 $12 $13 $-- "
       "$15 $16\r\n",
       {{0, "X", "p", "", "01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13"}}, {}},
      {"LoneHexDigitAtTheEnd", "UN: \"X\" \"p\" \"\" $50 $4B $5\r\n", {{0, "X", "p", "", "50 4B 05"}}, {}},
      {"FieldsAreCutTo3And12And20",
       "UN: \"ZIPX\" \"unzipprogram1\" \"-a -b -c -d -e -f -g -h\" $50\r\n",
       {{0, "ZIP", "unzipprogram", "-a -b -c -d -e -f -g", "50"}}, {}},
      {"SeveralPackerLinesTheLastCountsTokensIgnored",
       "TOARC: \"ARJ\" \"arj\" \"a\"\r\ntoarc: \"ZIP\" \"zip\" \"-q -j\" $50 $4B\r\n", {}, {"ZIP", "zip", "-q -j"}},
      {"EntriesKeepTheOrderOfTheirLines",
       "UN: \"ARC\" \"unar\" \"\" $1A\r\nTOARC: \"ZIP\" \"zip\" \"\"\r\nUN: \"ZIP\" \"unzip\" \"\" $50\r\n",
       {{0, "ARC", "unar", "", "1A"}, {0, "ZIP", "unzip", "", "50"}}, {"ZIP", "zip", ""}},
      {"LinesEndedByLfAndALastLineWithoutEnd",
       "UN: \"A\" \"a\" \"\" $01\nUN: \"B\" \"b\" \"\" $02", {{0, "A", "a", "", "01"}, {0, "B", "b", "", "02"}}, {}},
      {"ReadingStopsAtTheEndOfFileMark",
       std::string("UN: \"A\" \"a\" \"\" $01\r\n\x1A") + "UN: \"B\" \"b\" \"\" $02\r\n", {{0, "A", "a", "", "01"}}, {}},
      {"OnlyTheFirst255CharactersOfALineCount",
       // $11 ends at character 253 and the cut falls inside $22, whose lone '2' is read as 02.
       "UN: \"A\" \"a\" \"\"" + Spaces(250 - 14) + "$11$22 $33\r\nUN: \"B\" \"b\" \"\" $02\r\n",
       {{0, "A", "a", "", "11 02"}, {0, "B", "b", "", "02"}}, {}},
      {"MissingFileIsRunTimeError2", std::nullopt, {}, {}, 2},
  };
  return cases;
}

class ConfigTest : public ::testing::TestWithParam<ConfigCase> {};

// The list and the packer settings are shared by the whole process, and loading empties only the
// list. Without the start-up call first, the packer of an earlier case would leak into this one.
TEST_P(ConfigTest, LoadsLinesIntoEntriesAndPacker) {
  const ConfigCase& c = GetParam();
  ScratchDir scratch;
  ArchiveStartup();
  if (c.file) PutFile("archive.cfg", *c.file);
  // Stays 0 unless a run-time error is raised, so both an unexpected error and a missing one fail
  // the check below. The list is emptied before the file is opened, so it is empty after a failed
  // open too.
  int raised = 0;
  try {
    LoadArchiverConfig("archive.cfg");
  } catch (const platform::RunError& error) {
    raised = error.code;
  }
  EXPECT_EQ(raised, c.run_error);
  EXPECT_EQ(ListedEntries(), c.entries);
  const Packer packer{PackerSettings().extension, PackerSettings().program, PackerSettings().parameters};
  EXPECT_EQ(packer, c.packer);
  EXPECT_EQ(GetPackerExtension(), c.packer.extension);
  // An empty list has no last entry to look at.
  if (!c.entries.empty()) {
    EXPECT_EQ(ArchiverList().last->next, nullptr);
  }
}

// The case name becomes part of the test's name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Lines, ConfigTest, ::testing::ValuesIn(ConfigCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ConfigReload, StartsTheListAfreshButKeepsThePacker) {
  ScratchDir scratch;
  ArchiveStartup();
  PutFile("archive.cfg", "UN: \"A\" \"a\" \"\" $01\r\nTOARC: \"ZIP\" \"zip\" \"\"\r\n");
  LoadArchiverConfig("archive.cfg");
  // Without a packer line here, the "zip" checked below can only come from the first load.
  PutFile("archive.cfg", "UN: \"B\" \"b\" \"\" $02\r\n");
  LoadArchiverConfig("archive.cfg");
  // The extra parentheses keep the macro from splitting the braced list at its commas.
  EXPECT_EQ(ListedEntries(), (std::vector<Entry>{{0, "B", "b", "", "02"}}));
  EXPECT_EQ(PackerSettings().program, "zip");
}

// A lone digit is the low one, so "5" gives 05, while in "7Z" the 7 still counts as 16 * 7 and the
// Z adds 0.
TEST(HexByte, TakesOneOrTwoDigitsOfEitherCase) {
  const struct {
    const char* text;
    int value;
  } cases[] = {{"1f", 0x1F}, {"1F", 0x1F}, {"5", 0x05}, {"00", 0x00}, {"FF", 0xFF}, {"a0", 0xA0},
               {"7Z", 0x70}, {" ;", 0x00}};
  for (const auto& c : cases) EXPECT_EQ(HexByte(c.text), c.value) << c.text;
}

// The line parser relies on both results: an absent character leaves the line whole, so its next
// characters are still read, and a line used up by the deletion leaves the remaining positions
// open.
TEST(SkipPast, DeletesThroughTheFirstOccurrenceOrNothing) {
  const struct {
    const char* line;
    char ch;
    const char* after;
  } cases[] = {{"ab$cd$ef", '$', "cd$ef"}, {"abc", '$', "abc"}, {"$", '$', ""}, {"", '"', ""}};
  for (const auto& c : cases) {
    // The deletion happens in place, so each case works on a copy and the original text remains
    // for the failure message.
    std::string line = c.line;
    SkipPast(line, c.ch);
    EXPECT_EQ(line, c.after) << c.line;
  }
}

}  // namespace
