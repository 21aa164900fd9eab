// hostbuild DESCRIPTION OUTDIR: writes a host's data files from a description (see README.md).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "tools/hostbuild/hostbuild.h"

namespace {

// Turns the command line into a Description and an output directory, reads the whole input into
// memory, then parses it and writes the data files. Drive mappings are stored in the Description
// before ParseDescription receives it. Bad usage exits with 2; a failure to open, parse or write
// exits with 1.
constexpr const char* kUsage =
    "usage: hostbuild [--drive X=DIR]... DESCRIPTION OUTDIR\n"
    "Writes CONFIG.SL2, USER.SL2, FILEDIR.SL2 and the area data files described in DESCRIPTION\n"
    "(a file, or - for standard input) below OUTDIR. See tools/hostbuild/README.md.\n";

}  // namespace

int main(int argc, char** argv) {
  hostbuild::Description description;
  std::string positional[2];
  int count = 0;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg == "--drive" && i + 1 < argc) {
      std::string map = argv[++i];
      // The minimum of three characters rules out an empty directory: "c=" is refused, while
      // "c=/d" maps drive C to "/d".
      if (map.size() < 3 || map[1] != '=') {
        std::fprintf(stderr, "hostbuild: --drive needs X=DIR, not \"%s\"\n", map.c_str());
        return 2;
      }
      char drive = map[0];
      if (drive >= 'a' && drive <= 'z') drive = static_cast<char>(drive - 'a' + 'A');
      description.drives[drive] = map.substr(2);
      continue;
    }
    // Checked before storing, because a third argument would land past the end of positional.
    if (count == 2) {
      std::fputs(kUsage, stderr);
      return 2;
    }
    positional[count++] = arg;
  }
  if (count != 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  std::stringstream text;
  if (positional[0] == "-") {
    text << std::cin.rdbuf();
  } else {
    std::ifstream in(positional[0], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "hostbuild: cannot read %s: %s\n", positional[0].c_str(), std::strerror(errno));
      return 1;
    }
    text << in.rdbuf();
  }
  std::string error;
  std::vector<std::string> warnings;
  // The && keeps WriteHostData from running on a description that failed to parse.
  bool ok = hostbuild::ParseDescription(text.str(), description, error, &warnings) &&
            hostbuild::WriteHostData(description, positional[1], error, &warnings);
  // Printed before ok is tested, so warnings gathered ahead of a failure still appear.
  for (const std::string& w : warnings) std::fprintf(stderr, "hostbuild: warning: %s\n", w.c_str());
  if (!ok) {
    std::fprintf(stderr, "hostbuild: %s: %s\n", positional[0].c_str(), error.c_str());
    return 1;
  }
  return 0;
}
