// Recognising an archive by its first bytes and unpacking it into the extraction directory.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "archive/archiver_config.h"
#include "archive/runner.h"
#include "session/work_dirs.h"

using ArchiveHeader = std::array<std::uint8_t, 20>;  // [0] is byte 1
using UnpackNoticeFn = void (*)(const std::string& extension);

struct ArchiverMatch {
  std::string program;
  std::string parameters;
  std::string extension;
  std::uint8_t self_extracting = 0;
};

bool MatchSignature(const ArchiverEntry& entry, const ArchiveHeader& header);
bool FindArchiver(const ArchiveHeader& header, ArchiverMatch& match);
void UnpackNotice(const std::string& extension);

// False also when the un-archiver was stopped for writing past its ceiling: what it wrote is
// removed again and `failure_text` is kTooLargeText.
bool ExtractArchive(const std::string& archive_path, UnpackNoticeFn notice, ProgramRunnerFn runner,
                    RunHookFn before, RunHookFn after, std::uint8_t& self_extracting,
                    std::string& failure_text);
