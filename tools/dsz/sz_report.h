// Reading what lrzsz's sz reports on its standard error (run with -vv), to tell whether every file
// of a transfer reached the receiver. sz ends with status 0 also when the receiver skipped a file,
// so the status alone is not enough.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dsz {

enum class Protocol { kZmodem, kYmodem, kXmodem };

struct FileToSend {
  std::string path;         // as handed to sz
  std::uint64_t size = 0;   // bytes
};

struct ReportVerdict {
  bool delivered = false;
  std::string reason;       // why not, for the log; empty when delivered
};

// The basename sz prints for a path.
std::string BaseName(const std::string& path);

// Judges one run of sz from its exit status (as from waitpid) and its standard error.
ReportVerdict JudgeReport(Protocol protocol, const std::vector<FileToSend>& files, int wait_status,
                          const std::string& report);

}  // namespace dsz
