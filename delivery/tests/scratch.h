// The delivery's tests: the scratch directory of every folder's tests (the work directories live
// below it), and a pattern of bytes.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "session/door.h"
#include "tests/support/scratch_dir.h"

namespace delivery_test {

namespace fs = std::filesystem;

using test_support::GetFile;
using test_support::PutFile;
using test_support::ScratchDir;

// Bytes that differ from block to block, so a misplaced block shows.
inline std::string Pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 16384 * 13) & 0xFF);
  return s;
}

}  // namespace delivery_test
