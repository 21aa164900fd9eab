// archive.cfg: one line per un-archiver (extension, program, options, leading-byte signature) and
// one packer line. Read once at start-up; the rest of the door only reads what it holds.
#include "archive/archiver_config.h"

#include <cstddef>
#include <memory>
#include <new>
#include <vector>

#include "common/helpers.h"
#include "platform/dos_errors.h"
#include "platform/files.h"
#include "platform/runtime.h"

namespace {

constexpr std::size_t kReadBufferSize = 2048;
constexpr std::size_t kLineLimit = 255;
constexpr std::size_t kKeyLimit = 20;
constexpr std::size_t kExtensionLimit = 3;
constexpr std::size_t kProgramLimit = 12;
constexpr std::size_t kParametersLimit = 20;

constexpr const char* kPackerKey = "TOARC:";
constexpr const char* kSelfExtractingKey = "UNSFX:";
constexpr const char* kHexDigits = "0123456789ABCDEF";

// Every entry ever read stays here, so the list's raw links stay valid; a fresh start of the list
// releases the entries of the old one.
std::vector<std::unique_ptr<ArchiverEntry>>& EntryStore() {
  static std::vector<std::unique_ptr<ArchiverEntry>> store;
  return store;
}

void EmptyList() {
  ArchiverList() = ArchiverListState{};
  EntryStore().clear();
}

ArchiverEntry* AppendEntry() {
  ArchiverEntry* entry = nullptr;
  try {
    EntryStore().push_back(std::make_unique<ArchiverEntry>());
    entry = EntryStore().back().get();
  } catch (const std::bad_alloc&) {
    platform::RaiseRunError(platform::kFatalHeapOverflow);
  }
  ArchiverListState& list = ArchiverList();
  if (list.first == nullptr) {
    list.first = entry;
  } else {
    list.last->next = entry;
  }
  list.last = entry;
  return entry;
}

// A field is the text between the next pair of double quotes; without a closing quote it is empty
// and the line is left as it stands.
std::string ReadField(std::string& line) {
  SkipPast(line, '"');
  const std::size_t quote = line.find('"');
  std::string field = quote == std::string::npos ? std::string() : line.substr(0, quote);
  SkipPast(line, '"');
  return field;
}

void ReadFields(std::string& line, std::string& extension, std::string& program,
                std::string& parameters) {
  extension = ReadField(line).substr(0, kExtensionLimit);
  program = ReadField(line).substr(0, kProgramLimit);
  parameters = ReadField(line).substr(0, kParametersLimit);
}

// Characters outside the hexadecimal digits count as 0, so a mistyped token still fixes its
// position rather than shifting the rest of the signature.
int DigitValue(char c) {
  for (int i = 0; i < 16; ++i) {
    if (kHexDigits[i] == c) return i;
  }
  return 0;
}

}  // namespace

ArchiverListState& ArchiverList() {
  static ArchiverListState list;
  return list;
}

PackerSettingsRecord& PackerSettings() {
  static PackerSettingsRecord settings;
  return settings;
}

void ArchiveStartup() {
  EmptyList();
  PackerSettings() = PackerSettingsRecord{};
}

void LoadArchiverConfig(const std::string& file_name) {
  EmptyList();
  platform::TextFile file = platform::OpenText(file_name, kReadBufferSize);
  // At least one line is read, so an empty file gives one empty line.
  do {
    ParseConfigLine(platform::ReadTextLine(file, kLineLimit, true));
  } while (!platform::TextEof(file, true));
  platform::CloseText(file);
}

void ParseConfigLine(const std::string& raw_line) {
  std::string line = TrimTrailingBlanks(TrimLeadingBlanks(raw_line.substr(0, kLineLimit)));
  if (!line.empty() && line[0] == ';') return;

  // The key is not cut from the line: a line without quotes reads its own key as tokens.
  const std::size_t colon = line.find(':');
  const std::string key =
      colon == std::string::npos ? std::string() : UpperCase(line.substr(0, colon + 1)).substr(0, kKeyLimit);

  if (key.size() >= 2 && key[0] == 'U' && key[1] == 'N') {
    ArchiverEntry* entry = AppendEntry();
    ReadFields(line, entry->extension, entry->program, entry->parameters);
    for (SignaturePosition& position : entry->signature) position.used = 0;
    for (SignaturePosition& position : entry->signature) {
      SkipPast(line, '$');
      if (line.empty()) continue;
      const std::string token = line.substr(0, 2);
      if (token != "--") {
        position.value = HexByte(token);
        position.used = 1;
      }
      line.erase(0, 2);
    }
    entry->self_extracting = key == kSelfExtractingKey ? 1 : 0;
  } else if (key == kPackerKey) {
    PackerSettingsRecord& packer = PackerSettings();
    ReadFields(line, packer.extension, packer.program, packer.parameters);
  }
}

void SkipPast(std::string& line, char ch) {
  const std::size_t at = line.find(ch);
  if (at != std::string::npos) line.erase(0, at + 1);
}

std::uint8_t HexByte(const std::string& t) {
  std::string digits = t.size() == 1 ? "0" + t : t;
  digits = UpperCase(digits);
  if (digits.size() < 2) digits.insert(0, 2 - digits.size(), '0');
  return static_cast<std::uint8_t>(16 * DigitValue(digits[0]) + DigitValue(digits[1]));
}

std::string GetPackerExtension() { return PackerSettings().extension; }
