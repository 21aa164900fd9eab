/*
 * Feeds JudgeReport fixed report texts and raw wait statuses, and checks whether it calls the
 * transfer delivered. Each row of one table pairs a protocol, the files handed to sz, a status and
 * a report with the verdict expected, and a single test walks the table. No process is started, so
 * a row depends only on its text and its number. Most rows that must be refused carry exit code 0,
 * because there the report is the only evidence against delivery.
 */
#include "sz_report.h"

#include <sys/wait.h>

#include <gtest/gtest.h>

namespace {

using dsz::FileToSend;
using dsz::JudgeReport;
using dsz::Protocol;

constexpr int kExit0 = 0;                  // as waitpid reports a normal end with code 0
// The exit code sits in the second byte of a wait status: 1 << 8 is 256, for which WIFEXITED holds
// and WEXITSTATUS gives 1.
constexpr int kExit1 = 1 << 8;
// A signal number in the low bits makes WIFEXITED false, so JudgeReport refuses before it reads a
// line of the report.
constexpr int kKilledByHangup = SIGHUP;    // as waitpid reports an end by SIGHUP

struct ReportCase {
  // Printed when a check fails, since all rows share one test and the test name cannot tell them
  // apart.
  const char* what;
  // Decides how the byte count is compared. For a file of 5000 bytes Zmodem must report exactly
  // 5000, while Ymodem and Xmodem may report 5120, which is 40 blocks of 128.
  Protocol protocol;
  // In the order sz is to start them. A path may carry a directory: "D/a.bin" is matched by the
  // bare "a.bin" in the report.
  std::vector<FileToSend> files;
  int wait_status;
  const char* report;
  bool delivered;
};

// Reports as lrzsz's sz -vv writes them (progress redrawn with carriage returns).
const ReportCase kCases[] = {
    {"zmodem, two files sent", Protocol::kZmodem, {{"D/a.bin", 5000}, {"D/b.txt", 6}}, kExit0,
     "Sending: a.bin\nBytes Sent:   1024/   5000   BPS:568568   ETA 00:00  \rBytes Sent:   5000   "
     "BPS:1930545                         \nSending: b.txt\nBytes Sent:      6   BPS:17379   \n\r\n"
     "Transfer complete\n",
     true},
    {"zmodem, receiver skipped both (status 0)", Protocol::kZmodem, {{"a.bin", 5000}, {"b.txt", 6}},
     kExit0, "Sending: a.bin\nsz: skipped: a.bin\nSending: b.txt\nsz: skipped: b.txt\n\r\nTransfer complete\n",
     false},
    {"zmodem, second file skipped", Protocol::kZmodem, {{"a.bin", 5000}, {"b.txt", 6}}, kExit0,
     "Sending: a.bin\nBytes Sent:   5000   BPS:1930545   \nSending: b.txt\nsz: skipped: b.txt\n"
     "Transfer complete\n",
     false},
    {"zmodem, a file never started", Protocol::kZmodem, {{"a.bin", 5000}, {"b.txt", 6}}, kExit0,
     "Sending: a.bin\nBytes Sent:   5000   BPS:1930545   \nTransfer complete\n", false},
    {"zmodem, short count", Protocol::kZmodem, {{"a.bin", 5000}}, kExit0,
     "Sending: a.bin\nBytes Sent:   4096   BPS:1930545   \nTransfer complete\n", false},
    {"zmodem, only progress, no finish", Protocol::kZmodem, {{"a.bin", 5000}}, kExit0,
     "Sending: a.bin\nBytes Sent:   1024/   5000   BPS:568568   ETA 00:00  \nTransfer complete\n", false},
    {"zmodem, empty file", Protocol::kZmodem, {{"empty", 0}}, kExit0,
     "Sending: empty\nBytes Sent:      0   BPS:0      \nTransfer complete\n", true},
    {"zmodem, status 1", Protocol::kZmodem, {{"a.bin", 5000}}, kExit1,
     "Sending: a.bin\nBytes Sent:   5000   BPS:1   \nTransfer incomplete\n", false},
    {"zmodem, incomplete although status 0", Protocol::kZmodem, {{"a.bin", 5000}}, kExit0,
     "Sending: a.bin\nBytes Sent:   5000   BPS:1   \nTransfer incomplete\n", false},
    {"ended by a signal", Protocol::kZmodem, {{"a.bin", 5000}}, kKilledByHangup,
     "Sending: a.bin\nBytes Sent:   5000   BPS:1   \nTransfer complete\n", false},
    {"no transfer complete line", Protocol::kZmodem, {{"a.bin", 5000}}, kExit0,
     "Sending: a.bin\nBytes Sent:   5000   BPS:1   \n", false},
    {"a file name holding a warning word is still a name", Protocol::kZmodem, {{"skipped.txt", 6}},
     kExit0, "Sending: skipped.txt\nBytes Sent:      6   BPS:1   \nTransfer complete\n", true},
    {"ymodem, batch with closing empty name", Protocol::kYmodem, {{"a.bin", 5000}, {"b.txt", 6}},
     kExit0,
     "Sending: a.bin\nYmodem sectors/kbytes sent:   0/ 0k\rYmodem sectors/kbytes sent:  40/ 5k\r"
     "Bytes Sent:   5120   BPS:2555     \nSending: b.txt\nYmodem sectors/kbytes sent:   1/ 0k\r"
     "Bytes Sent:    128   BPS:63      \nSending: \nYmodem sectors/kbytes sent:   0/ 0k\r\n"
     "Transfer complete\n",
     true},
    {"ymodem, receiver cancelled", Protocol::kYmodem, {{"a.bin", 5000}}, kExit0,
     "Sending: a.bin\nYmodem sectors/kbytes sent:   0/ 0kRetry 0: Receiver Cancelled\n", false},
    {"xmodem, one file", Protocol::kXmodem, {{"TEMP/a.bin", 5000}}, kExit0,
     "Sending TEMP/a.bin, 39 blocks: Give your local XMODEM receive command now.\n"
     "Xmodem sectors/kbytes sent:  39/ 4k\rBytes Sent:   5120   BPS:5101    \nTransfer complete\n",
     true},
    {"a name sz was not given", Protocol::kZmodem, {{"a.bin", 5}}, kExit0,
     "Sending: other\nBytes Sent:      5   BPS:1   \nTransfer complete\n", false},
};

// EXPECT rather than ASSERT lets the remaining rows run after one has failed.
TEST(SzReport, JudgesEveryFileDeliveredOrNot) {
  for (const ReportCase& c : kCases) {
    const dsz::ReportVerdict verdict = JudgeReport(c.protocol, c.files, c.wait_status, c.report);
    EXPECT_EQ(verdict.delivered, c.delivered) << c.what << ": " << verdict.reason;
    // The reason must be empty exactly when the files were delivered, so a refusal without an
    // explanation fails here too.
    EXPECT_EQ(verdict.reason.empty(), c.delivered) << c.what;
  }
}

}  // namespace
