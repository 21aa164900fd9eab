// archive.cfg (the sysop's file, read as text) and recognising an archive by its first bytes.
//
// Input: the archive's first 20 bytes, then the text of archive.cfg (written to a file and read
// as the door reads it at start-up). Checked: every field is within its limit (extension 3,
// program 12, options 20 characters); the list of un-archivers is a proper chain; and an archive
// whose first bytes are a line's signature is recognised (by that line or a later one), while the
// given bytes are recognised exactly when some line's signature matches them.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "archive/archiver_config.h"
#include "archive/extraction.h"
#include "fuzz/fuzz_support.h"

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "archive.cfg: %s\n", what);
  std::abort();
}

bool Matches(const ArchiverEntry& entry, const ArchiveHeader& header) {
  for (std::size_t n = 0; n < header.size(); ++n) {
    if (entry.signature[n].used == 1 && entry.signature[n].value != header[n]) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ArchiveHeader header{};
  if (size < header.size()) return 0;
  std::copy_n(data, header.size(), header.begin());

  fuzzing::EnterEmptyScratchDir();
  {
    std::ofstream out("archive.cfg", std::ios::binary);
    out.write(reinterpret_cast<const char*>(data + header.size()),
              static_cast<std::streamsize>(size - header.size()));
  }
  ArchiveStartup();
  if (fuzzing::RunReader([] { LoadArchiverConfig("archive.cfg"); }) != 0) {
    fuzzing::CloseDescriptorsLeftOpen();
    return 0;
  }

  const PackerSettingsRecord& packer = PackerSettings();
  if (packer.extension.size() > 3 || packer.program.size() > 12 || packer.parameters.size() > 20)
    Fail("a packer field past its limit");
  std::size_t count = 0;
  bool any_match = false;
  const ArchiverEntry* last = nullptr;
  for (const ArchiverEntry* entry = ArchiverList().first; entry != nullptr; entry = entry->next) {
    if (++count > size) Fail("the list of un-archivers does not end");
    if (entry->extension.size() > 3 || entry->program.size() > 12 || entry->parameters.size() > 20)
      Fail("an un-archiver field past its limit");
    for (const SignaturePosition& position : entry->signature)
      if (position.used > 1) Fail("a signature position neither used nor open");
    if (entry->self_extracting > 1) Fail("a self-extracting mark other than 0 or 1");
    any_match = any_match || Matches(*entry, header);
    last = entry;
  }
  if (last != ArchiverList().last) Fail("the list's last entry is not its end");

  ArchiverMatch match;
  if (FindArchiver(header, match) != any_match) Fail("recognition differs from the signatures");
  if (ArchiverList().first != nullptr) {
    // Bytes made from the first line's signature are recognised.
    ArchiveHeader own{};
    for (std::size_t n = 0; n < own.size(); ++n)
      own[n] = ArchiverList().first->signature[n].used ? ArchiverList().first->signature[n].value : header[n];
    if (!FindArchiver(own, match)) Fail("a line's own signature is not recognised");
  }
  fuzzing::CloseDescriptorsLeftOpen();
  return 0;
}
