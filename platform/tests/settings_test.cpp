/*
 * Runs the settings parser on made-up environments and checks both what it yields and what it
 * refuses. Each test assigns the shared map as a whole, so no variable of an earlier case
 * survives, and hands ParseSettings a lookup that reads this map instead of the process's
 * environment. An accepted environment gives a settings value; a refused one gives an empty result
 * and a message in `error`.
 */
#include "platform/settings.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

std::map<std::string, std::string> fake_environment;

// Answers null for a variable that is not in the map, as getenv does. The pointer leads into the
// map's own string, so it holds only until the map is next assigned.
const char* FakeGetenv(const char* name) {
  const auto it = fake_environment.find(name);
  return it == fake_environment.end() ? nullptr : it->second.c_str();
}

TEST(Settings, ParsesTheDriveMapAndFlags) {
  // The lower-case d comes out as drive D, the slash after cdrom is dropped, and the closing
  // semicolon adds no third drive.
  fake_environment = {{"ORVANE_DRIVES", "C=/srv/bbs;d=/mnt/cdrom/;"},
                      {"ORVANE_HOST", "1"},
                      {"ORVANE_LOCAL_SCREEN", "/dev/tty9"}};
  std::string error;
  const auto settings = platform::ParseSettings(FakeGetenv, error);
  ASSERT_TRUE(settings) << error;
  EXPECT_EQ(settings->drives, (std::map<char, std::string>{{'C', "/srv/bbs"}, {'D', "/mnt/cdrom"}}));
  EXPECT_TRUE(settings->host_present);
  EXPECT_EQ(settings->local_screen, "/dev/tty9");
  EXPECT_EQ(settings->charset, platform::Charset::kCp437) << "a host's callers get code page 437";
}

TEST(Settings, CharsetDefaultsFromHostAndLocale) {
  using platform::Charset;
  struct Case {
    std::map<std::string, std::string> env;
    Charset charset;
  };
  // An explicit ORVANE_CHARSET wins over the host, and a host wins over the locale, which alone
  // can otherwise select UTF-8.
  const Case cases[] = {
      {{}, Charset::kCp437},
      {{{"LANG", "en_US.UTF-8"}}, Charset::kUtf8},
      {{{"LC_ALL", "C"}, {"LANG", "en_US.UTF-8"}}, Charset::kCp437},  // LC_ALL decides first
      {{{"LC_CTYPE", "de_DE.utf8"}}, Charset::kUtf8},
      {{{"LANG", "en_US.UTF-8"}, {"ORVANE_HOST", "yes"}}, Charset::kCp437},
      {{{"LANG", "en_US.UTF-8"}, {"ORVANE_HOST", ""}}, Charset::kUtf8},  // empty: no host
      {{{"ORVANE_CHARSET", "utf8"}, {"ORVANE_HOST", "1"}}, Charset::kUtf8},
      {{{"ORVANE_CHARSET", "CP437"}, {"LANG", "C.UTF-8"}}, Charset::kCp437},
  };
  for (const Case& c : cases) {
    fake_environment = c.env;
    std::string error;
    const auto settings = platform::ParseSettings(FakeGetenv, error);
    ASSERT_TRUE(settings) << error;
    EXPECT_EQ(settings->charset, c.charset);
  }
}

TEST(Settings, MalformedSettingsAreRefusedWithTheVariableNamed) {
  struct Case {
    const char* variable;
    const char* value;
  };
  // Drive letters are compared without case, so C and c clash. The twenty-digit limit is past what
  // 64 bits hold (about 1.8e19), and T is no known suffix.
  const Case cases[] = {
      {"ORVANE_DRIVES", "C:/srv/bbs"},    {"ORVANE_DRIVES", "C=relative/dir"}, {"ORVANE_DRIVES", "CC=/srv"},
      {"ORVANE_DRIVES", "1=/srv"},        {"ORVANE_DRIVES", "C="},             {"ORVANE_DRIVES", "C=/a;c=/b"},
      {"ORVANE_CHARSET", "latin1"},       {"ORVANE_CHARSET", "utf-8 "},
      {"ORVANE_EXTRACT_LIMIT", "0"},      {"ORVANE_EXTRACT_LIMIT", "10MB"},    {"ORVANE_EXTRACT_LIMIT", "-5"},
      {"ORVANE_EXTRACT_LIMIT", "99999999999999999999"}, {"ORVANE_EXTRACT_LIMIT", "2T"},
  };
  for (const Case& c : cases) {
    fake_environment = {{c.variable, c.value}};
    std::string error;
    EXPECT_FALSE(platform::ParseSettings(FakeGetenv, error)) << c.value;
    EXPECT_NE(error.find(c.variable), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << "one line";
  }
}

TEST(Settings, ExtractLimitTakesBytesOrASuffix) {
  // Suffixes count in powers of 1024, in either case as shown: 64k is 65,536, and 3G is
  // 3,221,225,472, already more than a signed 32-bit integer holds.
  const std::pair<const char*, std::uint64_t> cases[] = {
      {"", 0}, {"4096", 4096}, {"64k", 64u << 10}, {"200M", 200u << 20}, {"3G", std::uint64_t{3} << 30}};
  for (const auto& [value, bytes] : cases) {
    fake_environment = {{"ORVANE_EXTRACT_LIMIT", value}};
    std::string error;
    const auto settings = platform::ParseSettings(FakeGetenv, error);
    ASSERT_TRUE(settings) << value << ": " << error;
    EXPECT_EQ(settings->extract_limit, bytes) << value;
  }
}

}  // namespace
