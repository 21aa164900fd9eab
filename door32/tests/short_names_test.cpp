// DOS names for the files of a directory.
#include <gtest/gtest.h>

#include "door32/short_names.h"

namespace {

TEST(ShortNames, WhatIsADosName) {
  const std::pair<const char*, bool> cases[] = {
      {"DEMO.ZIP", true},      {"demo.zip", true},       {"README", true},
      {"A.B", true},           {"12345678.123", true},   {"$IT_(1)!.~{}", true},
      {"123456789.ZIP", false}, {"DEMO.ZIPX", false},    {"DEMO.", false},
      {".ZIP", false},         {"A.B.C", false},         {"MY FILE.ZIP", false},
      {"A+B.ZIP", false},      {"A;B", false},           {"\xc3\xa4.ZIP", false},
      {"", false},             {"A*.ZIP", false},        {"A\\B", false},
  };
  for (const auto& [name, dos] : cases) EXPECT_EQ(door32::IsDosName(name), dos) << name;
}

TEST(ShortNames, MadeAsDosMadeThemForLongNames) {
  struct Case {
    const char* name;
    int tail;
    const char* short_name;
  };
  const Case cases[] = {
      {"Long Archive Name.zip", 1, "LONGAR~1.ZIP"},
      {"Long Archive Name.zip", 2, "LONGAR~2.ZIP"},
      {"Long Archive Name.zip", 10, "LONGA~10.ZIP"},
      {"program.tar.gz", 1, "PROGRA~1.GZ"},
      {"v1.2.3.release.jpeg", 1, "V123RE~1.JPE"},
      {"a+b=c.txt", 1, "A_B_C~1.TXT"},
      {"...hidden long", 1, "HIDDEN~1"},
      {"caf\xc3\xa9.zip", 1, "CAF__~1.ZIP"},
      {"x.y z", 1, "X~1.YZ"},
      {"+.zip", 1, "_~1.ZIP"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(door32::ShortName(c.name, c.tail), c.short_name) << c.name;
    EXPECT_TRUE(door32::IsDosName(door32::ShortName(c.name, c.tail))) << c.name;
  }
}

std::vector<std::string> Pairs(const std::vector<door32::Offered>& offered) {
  std::vector<std::string> out;
  for (const door32::Offered& o : offered) out.push_back(o.dos_name + "=" + o.file_name);
  return out;
}

TEST(ShortNames, EveryFileGetsAFreeNameAndKeepsIt) {
  // DOS names are taken as they are; a clash in letter case and long names get the lowest tail.
  const std::vector<std::string> files = {"DEMO.ZIP", "Long Archive Name.zip", "Long Archive Notes.zip",
                                          "demo.zip", "readme.txt"};
  EXPECT_EQ(Pairs(door32::AssignDosNames(files, {})),
            (std::vector<std::string>{"DEMO.ZIP=DEMO.ZIP", "DEMO~1.ZIP=demo.zip",
                                      "LONGAR~1.ZIP=Long Archive Name.zip",
                                      "LONGAR~2.ZIP=Long Archive Notes.zip", "README.TXT=readme.txt"}));
  // A file that comes later and sorts first does not take the name a caller knows another by;
  // a name kept for a file that is gone is given again.
  const std::map<std::string, std::string> kept = {
      {"LONGAR~1.ZIP", "Long Archive Notes.zip"}, {"LONGAR~2.ZIP", "gone.zip"}};
  EXPECT_EQ(Pairs(door32::AssignDosNames({"Long Archive Aardvark.zip", "Long Archive Notes.zip"}, kept)),
            (std::vector<std::string>{"LONGAR~1.ZIP=Long Archive Notes.zip",
                                      "LONGAR~2.ZIP=Long Archive Aardvark.zip"}));
  // A kept name that no DOS name could be is not kept.
  EXPECT_EQ(Pairs(door32::AssignDosNames({"a.zip"}, {{"a.zip", "a.zip"}})),
            (std::vector<std::string>{"A.ZIP=a.zip"}));
}

}  // namespace
