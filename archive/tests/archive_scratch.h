// A scratch current directory for the archive handling's tests, and small file helpers.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/scratch_dir.h"

namespace archive_test {

namespace fs = std::filesystem;

// The door's current directory for one test: everything the extraction makes lies below it.
using test_support::GetFile;
using test_support::PutFile;
using test_support::ScratchDir;

// Runs a shell command for a fixture; true when it ended with status 0.
inline bool Shell(const std::string& command) { return std::system(command.c_str()) == 0; }

inline bool HaveTool(const std::string& name) {
  return Shell("command -v '" + name + "' >/dev/null 2>&1");
}

// The project's source directory, from this file's own path.
inline fs::path SourceDir() { return fs::path(__FILE__).parent_path().parent_path().parent_path(); }

}  // namespace archive_test
