/*
 * Reads a line-based text description of a configuration, users, file areas and their files, and
 * writes it out as the host's fixed-layout binary files. ParseDescription hands each line to a
 * Parser, whose current section decides which part of the Description a key changes. WriteHostData
 * then turns the Description into CONFIG.SL2, USER.SL2, FILEDIR.SL2 and the areas' data files.
 * ShapeTree settles record numbers and links before any record of a file is filled, and raw
 * patches go on after the named fields, so they can override them. A failure returns false with a
 * message, and files written before it stay on disk.
 */
#include "tools/hostbuild/hostbuild.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

namespace hostbuild {
namespace {

// Where the host keeps the fields, as offsets from the start of each record (the builder's own
// table; field sizes of counted strings include the length byte).
constexpr std::size_t kCfgDataPath = 155, kCfgDataPathField = 80;
constexpr std::size_t kCfgCallerUser = 616;
// A field of 9 is one length byte and at most 8 characters.
constexpr std::size_t kCfgCurrentArea = 629, kCfgCurrentAreaField = 9;
constexpr std::size_t kCfgStartHour = 684, kCfgStartMinute = 685;
constexpr std::size_t kCfgRemote = 690, kCfgColour = 693, kCfgAllowed = 695, kCfgComPort = 709;
constexpr std::size_t kCfgFrame = 2147, kCfgEmphasis = 2154, kCfgPrompt = 2157;

constexpr std::size_t kUsrName = 17, kUsrNameField = 36;
// The flags fill the four bytes 202 to 205, right up to the level at 206, which is why flag
// numbers run from 0 to 31.
constexpr std::size_t kUsrFlags = 202, kUsrLevel = 206, kUsrFileLevel = 208, kUsrRatio = 210;
constexpr std::size_t kUsrUploaded = 220, kUsrDownloaded = 228, kUsrDownloads = 232;

constexpr std::size_t kNodeLeft = 1, kNodeRight = 5;
// The area fields lie back to back: 17 + 9 is 26, 26 + 82 is 108, the flags take 110 to 113, and
// 114 + 43 is 157. Widening one would overwrite its neighbour.
constexpr std::size_t kAreaName = 17, kAreaNameField = 9;
constexpr std::size_t kAreaDataPath = 26, kAreaDataPathField = 82;
constexpr std::size_t kAreaLevel = 108, kAreaFlags = 110;
constexpr std::size_t kAreaFilePath = 114, kAreaFilePathField = 43;
constexpr std::size_t kAreaCost = 157;
constexpr std::size_t kEntryName = 17, kEntryNameField = 13, kEntryPassword = 211;

// The root is a four-byte record number in the headers of tree files; the write-only mark is a
// single byte in the header of an area's data file.
constexpr std::size_t kHeaderRoot = 12, kHeaderWriteOnly = 147;

// Low byte first, whatever the byte order of the machine this runs on: 0x1234 is stored as 34 12.
void PutU16(std::uint8_t* p, std::size_t off, std::uint16_t v) {
  p[off] = static_cast<std::uint8_t>(v & 0xFF);
  p[off + 1] = static_cast<std::uint8_t>(v >> 8);
}
void PutU32(std::uint8_t* p, std::size_t off, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[off + i] = static_cast<std::uint8_t>((v >> (8 * i)) & 0xFF);
}
// The cast keeps the two's complement bits, so -1 is stored as FF FF FF FF.
void PutI32(std::uint8_t* p, std::size_t off, std::int32_t v) {
  PutU32(p, off, static_cast<std::uint32_t>(v));
}
void PutI16(std::uint8_t* p, std::size_t off, std::int16_t v) {
  PutU16(p, off, static_cast<std::uint16_t>(v));
}
// Stores a length byte followed by the characters. Bytes of the field behind the text are left as
// they are, so the caller must hand in a zeroed record if the rest is to be zero.
bool PutCounted(std::uint8_t* p, std::size_t off, std::size_t field, const std::string& text,
                const char* what, std::string& error) {
  // One byte of the field is the length, so a field of 13 takes 12 characters. Longer text is
  // refused, not cut, and nothing is written. The largest field here is 82, so the length fits its
  // byte.
  if (text.size() > field - 1) {
    error = std::string(what) + " \"" + text + "\" is longer than " + std::to_string(field - 1) +
            " characters";
    return false;
  }
  p[off] = static_cast<std::uint8_t>(text.size());
  std::memcpy(p + off + 1, text.data(), text.size());
  return true;
}
// Flag f is bit f % 8 of byte f / 8: flag 10 sets bit 2, value 4, in the second byte. Bits are
// ORed in, so a repeated flag does no harm, but the bytes must start at zero. Numbers must be 0 to
// 31; ParseFlags accepts no others.
void PutFlags(std::uint8_t* p, std::size_t off, const std::vector<int>& flags) {
  for (int f : flags) p[off + static_cast<std::size_t>(f / 8)] |= static_cast<std::uint8_t>(1u << (f % 8));
}
// Applies the patches in the order given, so where two overlap the later one wins. A patch may end
// exactly at the buffer's end; one that goes further fails instead of growing the buffer, with the
// patches before it already applied.
bool ApplyPatches(std::vector<std::uint8_t>& buf, const std::vector<Patch>& patches,
                  const char* what, std::string& error) {
  for (const Patch& patch : patches) {
    if (patch.offset + patch.bytes.size() > buf.size()) {
      error = std::string(what) + ": patch at " + std::to_string(patch.offset) +
              " reaches past its " + std::to_string(buf.size()) + " bytes";
      return false;
    }
    std::copy(patch.bytes.begin(), patch.bytes.end(), buf.begin() + static_cast<long>(patch.offset));
  }
  return true;
}

// Changes only a to z. Bytes above 127 stay as they are and no locale is consulted, so tree order
// and password sums come out the same on every machine.
std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// Byte order of the host's trees: unsigned bytes, a prefix first.
bool NameLess(const std::string& a, const std::string& b) {
  // Where char is signed, a plain comparison would put bytes from 0x80 up before the letters, and
  // the tree would be ordered differently.
  return std::lexicographical_compare(
      a.begin(), a.end(), b.begin(), b.end(),
      [](char x, char y) { return static_cast<unsigned char>(x) < static_cast<unsigned char>(y); });
}
// Gives std::map the same order as the tree, so that neighbours in the map are in-order neighbours
// in the tree.
struct NameOrder {
  bool operator()(const std::string& a, const std::string& b) const { return NameLess(a, b); }
};

// Record numbers of the children. Records are numbered from 1, which leaves 0 to mean no child.
struct Links {
  std::int32_t left = 0, right = 0;
};

// Record numbers, links (binary search tree insertion in the order given, names compared
// upper-cased) and the root of a list of nodes.
bool ShapeTree(const std::vector<std::string>& names, const std::vector<const NodeSpec*>& nodes,
               const TreeFileSpec& tree, std::vector<std::int32_t>& records, std::vector<Links>& links,
               std::int32_t& root, std::int32_t& record_count, const char* what, std::string& error) {
  // The names and nodes lists run in parallel: entry i of both describes one node, and records and
  // links are filled under the same index.
  const std::size_t n = names.size();
  records.assign(n, 0);
  links.assign(n, Links{});
  std::int32_t next = 1;
  // The described count can only raise the result: it ends as the larger of that count and the
  // highest record number used. A negative count is taken as 0.
  record_count = std::max<std::int32_t>(0, tree.records);
  for (std::size_t i = 0; i < n; ++i) {
    // A node without a number of its own follows the node before it: for none, 10, none the
    // records are 1, 10 and 11.
    std::int32_t r = nodes[i]->record.value_or(next);
    if (r < 1) {
      error = std::string(what) + " \"" + names[i] + "\": record number must be 1 or more";
      return false;
    }
    records[i] = r;
    next = r + 1;
    record_count = std::max(record_count, r);
  }
  {
    // Works on a copy, because records must keep the order of the nodes. Sorting brings equal
    // numbers together, where adjacent_find sees them.
    std::vector<std::int32_t> sorted(records);
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) {
      error = std::string(what) + ": two nodes share a record number";
      return false;
    }
  }
  // The first name inserted into a tree is its root; an empty list has root 0.
  root = n == 0 ? 0 : records[0];
  if (!tree.manual_links) {
    // In a tree built by insertion a new name hangs below its in-order neighbour that has the
    // free side: the predecessor's right or the successor's left. A map finds both at once, so a
    // million names in sorted order cost n log n rather than the n^2 of walking down each time.
    std::map<std::string, std::size_t, NameOrder> placed;
    // Example with records 1 to 5: M is the root, C becomes M's left and T its right. E has
    // predecessor C, whose right is free, so it goes there. D also has predecessor C, but that
    // side is now taken, so D becomes the left of its successor E.
    for (std::size_t i = 0; i < n; ++i) {
      std::string key = Upper(names[i]);
      // emplace leaves an existing entry alone, so a repeated name is noticed here and does not
      // replace the first node.
      auto [it, inserted] = placed.emplace(key, i);
      if (!inserted) {
        error = std::string(what) + " \"" + names[i] +
                "\" is already in the tree (names are compared ignoring case); shape it by hand "
                "with links = manual";
        return false;
      }
      // The first node is already the root and has no neighbour to hang from.
      if (placed.size() == 1) continue;
      auto next_it = std::next(it);
      if (it != placed.begin()) {
        std::size_t pred = std::prev(it)->second;
        // A free right side means that no name lies below the predecessor on that side, so walking
        // down from the root would end here.
        if (links[pred].right == 0) {
          links[pred].right = records[i];
          continue;
        }
      }
      // Reached when the new name is the smallest so far or the predecessor has a right child. In
      // both cases a successor exists, so next_it is valid, and that successor has no left child
      // yet.
      links[next_it->second].left = records[i];
    }
  }
  // Links given in the description replace the computed ones, also when the tree is built by
  // insertion. An explicit 0 removes a link, which is why the optional is tested and not its
  // value.
  for (std::size_t i = 0; i < n; ++i) {
    if (nodes[i]->left) links[i].left = *nodes[i]->left;
    if (nodes[i]->right) links[i].right = *nodes[i]->right;
  }
  if (tree.root) root = *tree.root;
  return true;
}

// Writes header + records, then applies the file's cut.
class RecordFileWriter {
 public:
  // An error from creating the directories is not reported by itself; opening the file then fails
  // and supplies the message. An existing file is emptied.
  bool Open(const std::string& path, std::string& error) {
    path_ = path;
    std::error_code ec;
    std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (!parent.empty()) std::filesystem::create_directories(parent, ec);
    out_.open(path, std::ios::binary | std::ios::trunc);
    if (!out_) {
      error = "cannot write " + path + ": " + std::strerror(errno);
      return false;
    }
    return true;
  }
  // Errors are not looked at here. The stream stays in its failed state after a bad write, and
  // Close reports it, so Close must be called before a file counts as written.
  void Write(const std::vector<std::uint8_t>& bytes) {
    out_.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  void Write(const std::uint8_t* bytes, std::size_t size) {
    out_.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(size));
  }
  bool Close(const std::optional<std::size_t>& truncate, std::string& error) {
    // Closing flushes what is still buffered, so it must come before both the error check and the
    // resize.
    out_.close();
    if (!out_) {
      error = "cannot write " + path_;
      return false;
    }
    // The file is set to exactly this size. A value beyond the current end lengthens it with zeros
    // instead of cutting it.
    if (truncate) {
      std::error_code ec;
      std::filesystem::resize_file(path_, *truncate, ec);
      if (ec) {
        error = "cannot cut " + path_ + ": " + ec.message();
        return false;
      }
    }
    return true;
  }

 private:
  std::string path_;
  std::ofstream out_;
};

// Writes a tree file: header with root, then records 1..count (zero-filled where no node is).
template <typename FillRecord>
bool WriteTreeFile(const std::string& path, std::size_t header_size, std::size_t record_size,
                   const TreeFileSpec& tree, std::vector<std::uint8_t> header,
                   const std::vector<std::int32_t>& records, std::int32_t root,
                   std::int32_t record_count, FillRecord fill, const char* what, std::string& error) {
  // A caller may pass an empty header, as FILEDIR.SL2 does, and gets one of zeros. The root goes
  // in before the patches, so a header patch can replace it.
  header.resize(header_size, 0);
  PutI32(header.data(), kHeaderRoot, root);
  if (!ApplyPatches(header, tree.header, what, error)) return false;
  RecordFileWriter writer;
  if (!writer.Open(path, error)) return false;
  writer.Write(header);
  // Node index by record number, without a map of a million entries' worth of lookups.
  std::vector<std::size_t> at(static_cast<std::size_t>(record_count) + 1, SIZE_MAX);
  // Slot 0 stays unused, as records count from 1, and SIZE_MAX marks a record without a node. The
  // highest number fits because ShapeTree makes the count at least that large.
  for (std::size_t i = 0; i < records.size(); ++i) at[static_cast<std::size_t>(records[i])] = i;
  std::vector<std::uint8_t> buf(record_size);
  for (std::int32_t r = 1; r <= record_count; ++r) {
    // One buffer serves all records. Without clearing, a gap would repeat the previous record, and
    // the tails of shorter names and old flag bits would show through.
    std::fill(buf.begin(), buf.end(), 0);
    std::size_t i = at[static_cast<std::size_t>(r)];
    if (i != SIZE_MAX && !fill(i, buf, error)) return false;
    writer.Write(buf);
  }
  return writer.Close(tree.truncate, error);
}

// Adds a slash only where one is needed; an empty directory leaves the name relative to the
// working directory.
std::string JoinHost(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

}  // namespace

// Adds the upper-cased bytes into one of three sums and moves to the next slot, in a circle,
// whenever the current sum becomes even. For "abcd": 65, then 131, then 198, which is even; D goes
// into the second slot as 68. The result is 198, 68, 0. Empty text gives three zeros.
std::array<std::uint16_t, 3> PasswordCodeOf(const std::string& text) {
  std::array<std::uint16_t, 3> sums{};
  std::size_t slot = 0;
  for (char c : Upper(text)) {
    sums[slot] = static_cast<std::uint16_t>(sums[slot] + static_cast<unsigned char>(c));
    if (sums[slot] % 2 == 0) slot = (slot + 1) % 3;
  }
  return sums;
}

// Keeps the low byte of each sum, so a sum of 300 is stored as 44. A sum above 255 adds a warning
// but is no error; with a null warnings pointer it passes silently.
std::array<std::uint8_t, 3> StoredPasswordCode(const std::string& text,
                                               std::vector<std::string>* warnings) {
  std::array<std::uint16_t, 3> sums = PasswordCodeOf(text);
  std::array<std::uint8_t, 3> stored{};
  for (std::size_t i = 0; i < 3; ++i) {
    stored[i] = static_cast<std::uint8_t>(sums[i] & 0xFF);
    if (sums[i] > 255 && warnings)
      warnings->push_back("password \"" + text + "\": slot " + std::to_string(i + 1) + " sums to " +
                          std::to_string(sums[i]) + ", more than a byte holds; it can never match");
  }
  return stored;
}

// Maps a DOS path to a path on this machine. With drive C mapped to /tmp/c, "c:\DATA\X" becomes
// /tmp/c/DATA/X. Without a drive, a relative path goes below outdir, and one that begins with a
// slash or backslash is used as an absolute path here.
bool ResolveDosPath(const Description& description, const std::string& outdir,
                    const std::string& dos_path, std::string& host_path, std::string& error) {
  std::string path = dos_path;
  std::string base = outdir;
  // The casts to unsigned char are needed because isalpha and toupper are undefined for negative
  // values.
  if (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]))) {
    // The map of drives is searched by capital letter, so "c:" and "C:" are the same drive.
    char drive = static_cast<char>(std::toupper(static_cast<unsigned char>(path[0])));
    auto it = description.drives.find(drive);
    if (it == description.drives.end()) {
      error = "path \"" + dos_path + "\" names drive " + std::string(1, drive) +
              ": which is not mapped (use --drive " + std::string(1, drive) + "=DIR)";
      return false;
    }
    base = it->second;
    path = path.substr(2);
    while (!path.empty() && (path[0] == '\\' || path[0] == '/')) path.erase(0, 1);
  }
  std::replace(path.begin(), path.end(), '\\', '/');
  // A path that named a drive has lost its leading slashes above, so it ends up below the mapped
  // directory and not at the root.
  if (!path.empty() && path[0] == '/')
    host_path = path;
  else
    host_path = JoinHost(base, path);
  return true;
}

bool WriteHostData(const Description& d, const std::string& outdir, std::string& error,
                   std::vector<std::string>* warnings) {
  (void)warnings;  // room for warnings of the writing itself
  std::error_code ec;
  // The error code is not examined: if the directory cannot be made, opening the first file in it
  // fails with a message.
  std::filesystem::create_directories(outdir, ec);

  // CONFIG.SL2
  if (d.write_config) {
    const ConfigSpec& c = d.config;
    // The buffer is at least kConfigSize long even if a shorter file is asked for, so the fixed
    // offsets below stay inside it.
    std::vector<std::uint8_t> buf(std::max(kConfigSize, c.config_size), 0);
    std::uint8_t* p = buf.data();
    if (!PutCounted(p, kCfgDataPath, kCfgDataPathField, c.data_path, "config data_path", error) ||
        !PutCounted(p, kCfgCurrentArea, kCfgCurrentAreaField, c.current_area, "config current_area", error))
      return false;
    PutI32(p, kCfgCallerUser, c.caller);
    p[kCfgStartHour] = c.start_hour;
    p[kCfgStartMinute] = c.start_minute;
    p[kCfgRemote] = c.remote;
    p[kCfgColour] = c.colour;
    PutU16(p, kCfgAllowed, c.allowed_minutes);
    p[kCfgComPort] = c.com_port;
    p[kCfgFrame] = c.frame_colour;
    p[kCfgEmphasis] = c.emphasis_colour;
    p[kCfgPrompt] = c.prompt_colour;
    if (!ApplyPatches(buf, c.raw, "config", error)) return false;
    // Only now is the file's own size applied. A smaller size drops fields and patches beyond it;
    // a size above kConfigSize keeps the zeros at the end.
    buf.resize(c.config_size);
    RecordFileWriter writer;
    if (!writer.Open(JoinHost(outdir, "CONFIG.SL2"), error)) return false;
    writer.Write(buf);
    if (!writer.Close(std::nullopt, error)) return false;
  }

  // The door joins DataPath and a file name with no separator, and so does the builder.
  std::string user_path, file_dir_path;
  // The data path must bring its own trailing separator: "C:\SL" would give "C:\SLUSER.SL2". Both
  // names are resolved before either file is opened, so an unmapped drive is reported before
  // USER.SL2 is touched. The path counts even when CONFIG.SL2 itself is not written.
  if (!ResolveDosPath(d, outdir, d.config.data_path + "USER.SL2", user_path, error) ||
      !ResolveDosPath(d, outdir, d.config.data_path + "FILEDIR.SL2", file_dir_path, error))
    return false;

  // USER.SL2
  {
    std::vector<std::string> names;
    std::vector<const NodeSpec*> nodes;
    // Sized in full at the start because nodes holds pointers into it; growing the vector while
    // filling it could leave them dangling.
    std::vector<NodeSpec> node_store(d.users.size());
    for (std::size_t i = 0; i < d.users.size(); ++i) {
      names.push_back(d.users[i].name);
      node_store[i].record = d.users[i].number;
      nodes.push_back(&node_store[i]);
    }
    TreeFileSpec shape = d.user_file;
    // Manual links make ShapeTree skip the insertion, and with it the check for repeated names, so
    // two users may share a name. What is used from it is the record numbers, checked to be
    // distinct and at least 1, and the count.
    shape.manual_links = true;
    std::vector<std::int32_t> records;
    std::vector<Links> links;
    std::int32_t root = 0, count = 0;
    if (!ShapeTree(names, nodes, shape, records, links, root, count, "user", error)) return false;
    // USER.SL2 has no tree: its header keeps zeros unless patched.
    std::vector<std::uint8_t> header(kUserHeaderSize, 0);
    if (!ApplyPatches(header, d.user_file.header, "userfile header", error)) return false;
    RecordFileWriter writer;
    if (!writer.Open(user_path, error)) return false;
    writer.Write(header);
    // The same lookup as in WriteTreeFile, which is not called because it would put a root into
    // the header.
    std::vector<std::size_t> at(static_cast<std::size_t>(count) + 1, SIZE_MAX);
    for (std::size_t i = 0; i < records.size(); ++i) at[static_cast<std::size_t>(records[i])] = i;
    std::vector<std::uint8_t> buf(kUserRecordSize);
    for (std::int32_t r = 1; r <= count; ++r) {
      std::fill(buf.begin(), buf.end(), 0);
      std::size_t i = at[static_cast<std::size_t>(r)];
      if (i != SIZE_MAX) {
        const UserSpec& u = d.users[i];
        std::uint8_t* p = buf.data();
        if (!PutCounted(p, kUsrName, kUsrNameField, u.name, "user name", error)) return false;
        PutFlags(p, kUsrFlags, u.flags);
        PutI16(p, kUsrLevel, u.level);
        PutI16(p, kUsrFileLevel, u.file_level);
        p[kUsrRatio] = u.ratio;
        PutI32(p, kUsrUploaded, u.uploaded_k);
        PutI32(p, kUsrDownloaded, u.downloaded_k);
        PutI32(p, kUsrDownloads, u.downloads);
        // After the named fields, so a user's raw bytes win over them. Offsets count from the
        // start of the record.
        if (!ApplyPatches(buf, u.raw, "user", error)) return false;
      }
      writer.Write(buf);
    }
    if (!writer.Close(d.user_file.truncate, error)) return false;
  }

  // FILEDIR.SL2
  {
    std::vector<std::string> names;
    std::vector<const NodeSpec*> nodes;
    for (const AreaSpec& a : d.areas) {
      names.push_back(a.name);
      nodes.push_back(&a.node);
    }
    std::vector<std::int32_t> records;
    std::vector<Links> links;
    std::int32_t root = 0, count = 0;
    // The order of the areas in the description matters: the first becomes the root and later ones
    // are inserted in turn, unless the links are manual.
    if (!ShapeTree(names, nodes, d.file_dir, records, links, root, count, "area", error)) return false;
    // Called by WriteTreeFile for records that have a node, with a zeroed buffer. It reads links
    // by reference, so ShapeTree must have run first.
    auto fill = [&](std::size_t i, std::vector<std::uint8_t>& buf, std::string& err) {
      const AreaSpec& a = d.areas[i];
      std::uint8_t* p = buf.data();
      PutI32(p, kNodeLeft, links[i].left);
      PutI32(p, kNodeRight, links[i].right);
      if (!PutCounted(p, kAreaName, kAreaNameField, a.name, "area name", err) ||
          !PutCounted(p, kAreaDataPath, kAreaDataPathField, a.data_path, "area data_path", err) ||
          !PutCounted(p, kAreaFilePath, kAreaFilePathField, a.file_path, "area file_path", err))
        return false;
      PutI16(p, kAreaLevel, a.level);
      PutFlags(p, kAreaFlags, a.flags);
      PutI16(p, kAreaCost, a.cost_factor);
      return ApplyPatches(buf, a.node.raw, "area record", err);
    };
    if (!WriteTreeFile(file_dir_path, kFileDirHeaderSize, kFileDirRecordSize,
                       d.file_dir, {}, records, root, count, fill, "filedir header", error))
      return false;
  }

  // The area data files.
  for (const AreaSpec& a : d.areas) {
    // Such an area keeps its record in FILEDIR.SL2; only its own data file is left out.
    if (!a.write_data_file) continue;
    std::string path;
    // As with the main data path, no separator is put between the area's path and its name.
    if (!ResolveDosPath(d, outdir, a.data_path + a.name + ".SL2", path, error)) return false;
    std::vector<std::string> names;
    std::vector<const NodeSpec*> nodes;
    names.reserve(a.files.size());
    nodes.reserve(a.files.size());
    for (const FileSpec& f : a.files) {
      names.push_back(f.name);
      nodes.push_back(&f.node);
    }
    std::vector<std::int32_t> records;
    std::vector<Links> links;
    std::int32_t root = 0, count = 0;
    std::string what = "file of area " + a.name;
    // Each area has a tree of its own, so numbering starts again at 1 and the same file name may
    // appear in two areas.
    if (!ShapeTree(names, nodes, a.data_file, records, links, root, count, what.c_str(), error))
      return false;
    std::vector<std::uint8_t> header(kAreaHeaderSize, 0);
    // Set before WriteTreeFile applies the header patches, so a patch at this offset takes
    // precedence.
    header[kHeaderWriteOnly] = a.write_only;
    auto fill = [&](std::size_t i, std::vector<std::uint8_t>& buf, std::string& err) {
      const FileSpec& f = a.files[i];
      std::uint8_t* p = buf.data();
      PutI32(p, kNodeLeft, links[i].left);
      PutI32(p, kNodeRight, links[i].right);
      if (!PutCounted(p, kEntryName, kEntryNameField, f.name, "file name", err)) return false;
      // The three code bytes take up 211 to 213 of the entry; a raw patch on the file can still
      // change them.
      std::copy(f.password_code.begin(), f.password_code.end(), buf.begin() + kEntryPassword);
      return ApplyPatches(buf, f.node.raw, "file entry", err);
    };
    std::string header_what = "header of area " + a.name;
    if (!WriteTreeFile(path, kAreaHeaderSize, kAreaRecordSize, a.data_file, header, records, root,
                       count, fill, header_what.c_str(), error))
      return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// The description's text.

namespace {

// Carriage returns count as blanks, so a description with DOS line ends reads the same as one
// without.
std::string Trim(const std::string& s) {
  std::size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return "";
  std::size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

// A '#' at the start or after a blank, outside double quotes, begins a comment.
std::string StripComment(const std::string& line) {
  // In the line name = "A #1" # first, only the second mark starts a comment. A#1 without quotes
  // stays whole too, as no blank precedes the mark. An unclosed quote keeps the rest of the line.
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '"') quoted = !quoted;
    if (line[i] == '#' && !quoted && (i == 0 || line[i - 1] == ' ' || line[i - 1] == '\t'))
      return line.substr(0, i);
  }
  return line;
}

// A value, taken literally between double quotes when quoted.
std::string Unquote(const std::string& s) {
  // Removes just the outer pair. There are no escapes: quotes further inside remain, and so does a
  // lone quote character.
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') return s.substr(1, s.size() - 2);
  return s;
}

// Splits at blanks; a double-quoted run is one token (quotes kept).
std::vector<std::string> Tokens(const std::string& s) {
  std::vector<std::string> out;
  std::string cur;
  bool quoted = false, have = false;
  for (char c : s) {
    // A quote may open in the middle of a token, so password="two words" stays one token although
    // it holds a blank.
    if (c == '"') quoted = !quoted;
    if (!quoted && (c == ' ' || c == '\t')) {
      if (have) out.push_back(cur);
      cur.clear();
      have = false;
      continue;
    }
    cur += c;
    have = true;
  }
  if (have) out.push_back(cur);
  return out;
}

// Reads an optional sign and decimal or 0x digits; anything left over makes it fail, so "12k" is
// refused. The value may have been stored even when it is out of range, so callers must go by the
// return value.
bool ParseInt(const std::string& text, long long lo, long long hi, long long& value) {
  std::string s = Trim(text);
  if (s.empty()) return false;
  bool neg = false;
  std::size_t i = 0;
  if (s[0] == '-' || s[0] == '+') {
    neg = s[0] == '-';
    i = 1;
  }
  int base = 10;
  // At least one character must follow the prefix. A bare "0x" is read as decimal and fails at the
  // x.
  if (s.size() > i + 2 && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  if (i >= s.size()) return false;
  long long v = 0;
  for (; i < s.size(); ++i) {
    int digit;
    char c = s[i];
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else return false;
    // Tested before multiplying, since overflow of a signed number is undefined.
    if (v > (std::numeric_limits<long long>::max() - digit) / base) return false;
    v = v * base + digit;
  }
  value = neg ? -v : v;
  return value >= lo && value <= hi;
}

// Bytes: numbers (decimal or 0x hex) and "quoted text", separated by blanks or commas.
bool ParseBytes(const std::string& text, std::vector<std::uint8_t>& out) {
  // Example: 1,0x41,"a,b" gives the bytes 01 41 61 2C 62. Commas outside quotes become blanks
  // first, while the one inside the quotes is data.
  std::string s = text;
  bool quoted = false;
  for (char& c : s) {
    if (c == '"') quoted = !quoted;
    if (c == ',' && !quoted) c = ' ';
  }
  for (const std::string& token : Tokens(s)) {
    if (token.size() >= 2 && token.front() == '"' && token.back() == '"') {
      for (char c : token.substr(1, token.size() - 2)) out.push_back(static_cast<std::uint8_t>(c));
      continue;
    }
    long long v;
    if (!ParseInt(token, 0, 255, v)) return false;
    out.push_back(static_cast<std::uint8_t>(v));
  }
  // An empty list is an error, so a patch without bytes is reported and not ignored.
  return !out.empty();
}

// Adds to the flags already there, so several flags lines for one user or area accumulate. Unlike
// ParseBytes it accepts empty text, which adds nothing.
bool ParseFlags(const std::string& text, std::vector<int>& flags) {
  std::string s = text;
  std::replace(s.begin(), s.end(), ',', ' ');
  for (const std::string& token : Tokens(s)) {
    long long v;
    if (!ParseInt(token, 0, 31, v)) return false;
    flags.push_back(static_cast<int>(v));
  }
  return true;
}

// What the keys of the following lines belong to. kUser and kArea stand for the last entry of the
// description's users or areas; kNone holds until the first heading.
enum class Section { kNone, kConfig, kUser, kUserFile, kFileDir, kArea };

// Carries the state from line to line and fills the description in place. Its methods return false
// on failure with the message in error.
struct Parser {
  Description& d;
  // May be null; it is only handed on to StoredPasswordCode, which checks it.
  std::vector<std::string>* warnings;
  std::string error;
  Section section = Section::kNone;
  int line_no = 0;

  // Returns false so that a caller can report and leave in one step, as in "return Fail(...)" or
  // "ParseFlags(...) || Fail(...)".
  bool Fail(const std::string& what) {
    error = "line " + std::to_string(line_no) + ": " + what;
    return false;
  }

  // Takes the allowed range from the type of the field, so a number too large for it is refused
  // and not cut: an 8-bit unsigned field takes 0 to 255. The field is unchanged on failure.
  template <typename T>
  bool Int(const std::string& key, const std::string& value, T& out) {
    long long v;
    if (!ParseInt(value, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), v))
      return Fail(key + " needs a whole number from " +
                  std::to_string(static_cast<long long>(std::numeric_limits<T>::min())) + " to " +
                  std::to_string(static_cast<long long>(std::numeric_limits<T>::max())) +
                  ", not \"" + value + "\"");
    out = static_cast<T>(v);
    return true;
  }
  // Set only on success. An absent key leaves the optional empty, which ShapeTree treats
  // differently from a given 0.
  bool Int32Opt(const std::string& key, const std::string& value, std::optional<std::int32_t>& out) {
    std::int32_t v = 0;
    if (!Int(key, value, v)) return false;
    out = v;
    return true;
  }

  // "raw OFFSET = BYTES" / "header OFFSET = BYTES"
  bool PatchLine(const std::string& rest, std::vector<Patch>& patches) {
    // Splits at the first equals sign, so quoted text among the bytes may hold others, as in raw
    // 16 = "A=B".
    std::size_t eq = rest.find('=');
    if (eq == std::string::npos) return Fail("expected OFFSET = BYTES");
    long long offset;
    // This bound only keeps offsets reasonable; whether the patch fits its record or header is
    // checked by ApplyPatches when the file is written.
    if (!ParseInt(rest.substr(0, eq), 0, 1 << 24, offset)) return Fail("bad offset");
    Patch patch;
    patch.offset = static_cast<std::size_t>(offset);
    if (!ParseBytes(rest.substr(eq + 1), patch.bytes))
      return Fail("bad bytes (numbers 0..255, 0xHH or \"text\")");
    patches.push_back(std::move(patch));
    return true;
  }

  // Has two results. False means a tree key with a bad value, already reported. True with handled
  // unset means that the key is not one of these, and the caller must decide about it.
  bool TreeKey(const std::string& key, const std::string& value, TreeFileSpec& tree, bool& handled) {
    handled = true;
    if (key == "root") return Int32Opt(key, value, tree.root);
    if (key == "records") return Int(key, value, tree.records);
    if (key == "truncate") {
      long long v;
      if (!ParseInt(value, 0, std::numeric_limits<std::int32_t>::max(), v))
        return Fail("truncate needs a byte count");
      tree.truncate = static_cast<std::size_t>(v);
      return true;
    }
    if (key == "links") {
      if (value == "manual") tree.manual_links = true;
      else if (value == "insert") tree.manual_links = false;
      else return Fail("links is insert or manual");
      return true;
    }
    handled = false;
    return true;
  }

  bool ConfigKey(const std::string& key, const std::string& raw_value) {
    ConfigSpec& c = d.config;
    std::string value = Unquote(raw_value);
    if (key == "data_path") { c.data_path = value; return true; }
    if (key == "current_area") { c.current_area = value; return true; }
    if (key == "caller") return Int(key, value, c.caller);
    if (key == "start") {
      std::size_t colon = value.find(':');
      if (colon == std::string::npos) return Fail("start is HH:MM");
      // "18:30" gives hour 18 and minute 30. The minute is read only if the hour was good, so the
      // first error is the one reported.
      return Int("start hour", value.substr(0, colon), c.start_hour) &&
             Int("start minute", value.substr(colon + 1), c.start_minute);
    }
    if (key == "allowed_minutes") return Int(key, value, c.allowed_minutes);
    if (key == "remote") return Int(key, value, c.remote);
    if (key == "colour") return Int(key, value, c.colour);
    if (key == "com_port") return Int(key, value, c.com_port);
    if (key == "frame_colour") return Int(key, value, c.frame_colour);
    if (key == "emphasis_colour") return Int(key, value, c.emphasis_colour);
    if (key == "prompt_colour") return Int(key, value, c.prompt_colour);
    if (key == "config_size") {
      long long v;
      // Up to 1048576 bytes. Zero is accepted and produces an empty CONFIG.SL2.
      if (!ParseInt(value, 0, 1 << 20, v)) return Fail("config_size needs a byte count");
      c.config_size = static_cast<std::size_t>(v);
      return true;
    }
    if (key == "write") {
      if (value != "0" && value != "1") return Fail("write is 0 or 1");
      d.write_config = value == "1";
      return true;
    }
    return Fail("unknown config key \"" + key + "\"");
  }

  bool UserKey(const std::string& key, const std::string& raw_value) {
    // There is a last user to refer to, because the section becomes kUser only after a user has
    // been added.
    UserSpec& u = d.users.back();
    std::string value = Unquote(raw_value);
    if (key == "name") { u.name = value; return true; }
    if (key == "level") return Int(key, value, u.level);
    if (key == "file_level") return Int(key, value, u.file_level);
    if (key == "flags") return ParseFlags(value, u.flags) || Fail("flags are numbers 0..31");
    if (key == "ratio") return Int(key, value, u.ratio);
    if (key == "uploaded_k") return Int(key, value, u.uploaded_k);
    if (key == "downloaded_k") return Int(key, value, u.downloaded_k);
    if (key == "downloads") return Int(key, value, u.downloads);
    return Fail("unknown user key \"" + key + "\"");
  }

  bool AreaKey(const std::string& key, const std::string& raw_value) {
    AreaSpec& a = d.areas.back();
    std::string value = Unquote(raw_value);
    if (key == "data_path") { a.data_path = value; return true; }
    if (key == "file_path") { a.file_path = value; return true; }
    if (key == "level") return Int(key, value, a.level);
    if (key == "flags") return ParseFlags(value, a.flags) || Fail("flags are numbers 0..31");
    if (key == "cost_factor") return Int(key, value, a.cost_factor);
    if (key == "write_only") return Int(key, value, a.write_only);
    // These three place the area's own record in FILEDIR.SL2. The keys passed to TreeKey below
    // shape the tree inside the area's data file instead.
    if (key == "record") return Int32Opt(key, value, a.node.record);
    if (key == "left") return Int32Opt(key, value, a.node.left);
    if (key == "right") return Int32Opt(key, value, a.node.right);
    if (key == "data_file") {
      if (value == "none") a.write_data_file = false;
      else if (value == "yes") a.write_data_file = true;
      else return Fail("data_file is yes or none");
      return true;
    }
    bool handled = false;
    if (!TreeKey(key, value, a.data_file, handled)) return false;
    if (handled) return true;
    return Fail("unknown area key \"" + key + "\"");
  }

  // file NAME [password=TEXT] [password_code=A,B,C] [record=N] [left=N] [right=N] [raw=OFF:B,B..]
  bool FileLine(const std::vector<std::string>& tokens) {
    // The line leaves the section as it is, so area keys may still follow a file.
    if (section != Section::kArea) return Fail("a file belongs to an area");
    if (tokens.size() < 2) return Fail("file needs a name");
    FileSpec f;
    f.name = Unquote(tokens[1]);
    for (std::size_t i = 2; i < tokens.size(); ++i) {
      const std::string& t = tokens[i];
      // The first equals sign ends the key, so a value may contain more of them.
      std::size_t eq = t.find('=');
      if (eq == std::string::npos) return Fail("expected key=value, not \"" + t + "\"");
      std::string key = t.substr(0, eq), value = Unquote(t.substr(eq + 1));
      if (key == "password") {
        // Only the code is kept, not the text. Keys are taken from left to right, so if password
        // and password_code are both given, the later one holds.
        f.password_code = StoredPasswordCode(value, warnings);
      } else if (key == "password_code") {
        std::vector<std::uint8_t> bytes;
        if (!ParseBytes(value, bytes) || bytes.size() != 3) return Fail("password_code is three bytes");
        std::copy(bytes.begin(), bytes.end(), f.password_code.begin());
      } else if (key == "record") {
        if (!Int32Opt(key, value, f.node.record)) return false;
      } else if (key == "left") {
        if (!Int32Opt(key, value, f.node.left)) return false;
      } else if (key == "right") {
        if (!Int32Opt(key, value, f.node.right)) return false;
      } else if (key == "raw") {
        std::size_t colon = value.find(':');
        if (colon == std::string::npos) return Fail("raw is OFFSET:BYTES");
        // Rewritten into the form PatchLine reads: raw=5:1,2 becomes 5=1,2. The bytes are joined
        // by commas because an unquoted blank would end the token.
        if (!PatchLine(value.substr(0, colon) + "=" + value.substr(colon + 1), f.node.raw)) return false;
      } else {
        return Fail("unknown file key \"" + key + "\"");
      }
    }
    // Added only after the whole line has been read, so a bad key leaves no half-described file
    // behind.
    d.areas.back().files.push_back(std::move(f));
    return true;
  }

  bool Line(const std::string& raw_line) {
    std::string line = Trim(StripComment(raw_line));
    if (line.empty()) return true;
    std::vector<std::string> tokens = Tokens(line);
    const std::string& word = tokens[0];
    // Recognises "key = value" and "key =value" by the second token, and the next test finds
    // "key=value" in the first. For raw 5 = 1 or file A password=B the equals sign comes later, so
    // these go on to the headings and commands.
    bool key_value = tokens.size() >= 2 && (tokens[1] == "=" || tokens[1][0] == '=') &&
                     word.find('=') == std::string::npos;
    if (!key_value && word.find('=') != std::string::npos) key_value = true;
    if (!key_value) {
      std::string rest = Trim(line.substr(word.size()));
      if (word == "config") { section = Section::kConfig; return true; }
      if (word == "userfile") { section = Section::kUserFile; return true; }
      if (word == "filedir") { section = Section::kFileDir; return true; }
      if (word == "user") {
        UserSpec u;
        // A user needs an explicit record number. The entry is added only once that number has
        // been read.
        if (!Int("user record number", rest, u.number)) return false;
        d.users.push_back(u);
        section = Section::kUser;
        return true;
      }
      if (word == "area") {
        if (rest.empty()) return Fail("area needs a name");
        AreaSpec a;
        a.name = Unquote(rest);
        d.areas.push_back(std::move(a));
        section = Section::kArea;
        return true;
      }
      if (word == "file") return FileLine(tokens);
      if (word == "raw") {
        // The bytes go to the record of the section under way: in an area this is its FILEDIR.SL2
        // record, while "header" there patches the area's data file.
        switch (section) {
          case Section::kConfig: return PatchLine(rest, d.config.raw);
          case Section::kUser: return PatchLine(rest, d.users.back().raw);
          case Section::kArea: return PatchLine(rest, d.areas.back().node.raw);
          default: return Fail("raw belongs to config, a user or an area");
        }
      }
      if (word == "header") {
        switch (section) {
          case Section::kUserFile: return PatchLine(rest, d.user_file.header);
          case Section::kFileDir: return PatchLine(rest, d.file_dir.header);
          case Section::kArea: return PatchLine(rest, d.areas.back().data_file.header);
          default: return Fail("header belongs to userfile, filedir or an area");
        }
      }
      return Fail("unknown line \"" + line + "\"");
    }
    std::size_t eq = line.find('=');
    std::string key = Trim(line.substr(0, eq));
    // Quotes are still on the value here; ConfigKey, UserKey and AreaKey remove them, and the tree
    // sections do so in their call.
    std::string value = Trim(line.substr(eq + 1));
    switch (section) {
      case Section::kConfig: return ConfigKey(key, value);
      case Section::kUser: return UserKey(key, value);
      case Section::kArea: return AreaKey(key, value);
      case Section::kUserFile:
      case Section::kFileDir: {
        TreeFileSpec& tree = section == Section::kFileDir ? d.file_dir : d.user_file;
        bool handled = false;
        if (!TreeKey(key, Unquote(value), tree, handled)) return false;
        return handled || Fail("unknown key \"" + key + "\"");
      }
      case Section::kNone: break;
    }
    return Fail("\"" + key + "\" outside a section (config, user N, userfile, filedir, area NAME)");
  }
};

}  // namespace

// Stops at the first bad line and gives its number in the message. The description is filled as
// lines are read, so after a failure it holds what came before. Users and areas are appended to
// those already in it.
bool ParseDescription(const std::string& text, Description& out, std::string& error,
                      std::vector<std::string>* warnings) {
  Parser parser{out, warnings, {}, Section::kNone, 0};
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // Counted before parsing and for blank lines too, so the number matches what an editor shows.
    ++parser.line_no;
    if (!parser.Line(line)) {
      error = parser.error;
      return false;
    }
  }
  return true;
}

}  // namespace hostbuild
