// Files with DOS open modes. Every operation that fails ends the program with the run-time error
// of that failure (see DosErrorFromErrno); a short read is kIoReadError, a short write kIoWriteError
// (dos_errors.h).
// Paths are DOS paths (see paths.h); they are converted before use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// DOS open mode byte: low bits access (0 read, 1 write, 2 read/write), bits 4-6 sharing.
inline constexpr std::uint8_t kOpenReadWriteDenyNone = 0x42;
inline constexpr std::uint8_t kOpenReadOnlyDenyNone = 0x40;

// A binary file handle. Plain record; closed when fd is -1.
struct FileHandle {
  int fd = -1;
  std::uint8_t open_mode = 0;
  std::string dos_path;
};

// The one table from errno to the DOS code the door reports. `writing` picks the write codes
// (EROFS kCriticalWriteProtected, ENOSPC and others kIoWriteError), `reading` the read codes (others
// kIoReadError), neither: open codes.
enum class FileOp { kOpen, kRead, kWrite, kDirectory };
int DosErrorFromErrno(int err, FileOp op);
// Inside the platform layer: as DosErrorFromErrno, and ENOENT becomes kDosPathNotFound when a
// directory leading to `host_path` is missing rather than the last name.
int DosErrorForPath(int err, FileOp op, const std::string& host_path);

// Opens an existing file with the open mode (Pascal Reset with FileMode).
FileHandle OpenExisting(const std::string& dos_path, std::uint8_t open_mode);
// OpenExisting and then ReadSomeAt(file, 0, buffer, count) in fewer system calls: what
// OpenExisting refuses (a directory, a FIFO: access denied) is refused with the same code, told
// by the first read's failure instead of a separate look at the file's kind. `got` is what was
// read; a read failure on a file that is no such kind raises the code ReadSomeAt raises.
//
// With `kept`, a file named directly in the directory that the last such open named too is opened
// from that directory, which is kept open (a search opens a thousand area files of one directory,
// and the system then walks the directory's path once instead of for every file). It is opened on
// the second open in a row there; when opening in it fails in any way, the file is opened by its
// whole path as without `kept`, so what is opened and what is refused stay the same.
struct KeptDirectory {
  int fd = -1;
  bool unusable = false;      // the directory could not be opened: whole paths only
  std::string dos_directory;  // the DOS path of the last open up to its last separator
  std::size_t host_length = 0;  // the length of that directory's host path
  KeptDirectory() = default;
  KeptDirectory(const KeptDirectory&) = delete;
  KeptDirectory& operator=(const KeptDirectory&) = delete;
  ~KeptDirectory();
};
FileHandle OpenExistingReadingHead(const std::string& dos_path, std::uint8_t open_mode, void* buffer,
                                   std::size_t count, std::size_t& got, KeptDirectory* kept = nullptr);
// Creates or truncates a file for writing and reading (Pascal Rewrite).
FileHandle CreateFile(const std::string& dos_path);
// Reads exactly `count` bytes (short read: kIoReadError).
void ReadExact(FileHandle& file, void* buffer, std::size_t count);
// Reads up to `count` bytes, returns how many were read (end of file is not an error).
std::size_t ReadSome(FileHandle& file, void* buffer, std::size_t count);
// Reads up to `count` bytes from `offset` without moving the file position (one system call where
// SeekTo and ReadSome take two); returns how many were read.
std::size_t ReadSomeAt(FileHandle& file, std::int64_t offset, void* buffer, std::size_t count);
// Page-aligned memory of `bytes` (a multiple of the page size) that is not filled: each page is
// given to the process only when first written, and all of it goes back to the system at
// ReleasePages. Out of memory is the heap overflow run-time error.
std::uint8_t* TakePages(std::size_t bytes);
void ReleasePages(std::uint8_t* pages, std::size_t bytes);
// Writes exactly `count` bytes (short write: kIoWriteError).
void WriteExact(FileHandle& file, const void* buffer, std::size_t count);
void SeekTo(FileHandle& file, std::int64_t offset);
std::int64_t FileSizeOf(FileHandle& file);
// What tells one state of an open file from a later one: the file itself (device and inode), its
// size, and the times of its last change of data and of its inode. Any write, truncation or
// replacement of the file changes at least one of them (the system gives a change after a look at
// the times a time of its own). False when the file cannot be looked at; nothing is raised.
struct FileStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
  bool operator==(const FileStamp&) const = default;
};
bool StampOf(const FileHandle& file, FileStamp& stamp);
void CloseFile(FileHandle& file);

// Erases a file (Pascal Erase). Raises a pending directory-removal error first.
void EraseFile(const std::string& dos_path);

// A text file opened for reading only (Pascal text file with Reset).
struct TextFile {
  int fd = -1;
  std::string dos_path;
  std::string buffer;        // bytes read but not yet handed out
  std::size_t buffer_pos = 0;
  std::size_t buffer_size = 128;  // the read buffer's size (SetTextBuf)
  bool at_eof = false;       // the end of the file (or the end-of-file mark 26) was reached
};

TextFile OpenText(const std::string& dos_path, std::size_t buffer_size = 128);
// Reads one line (ended by CR LF, LF or CR, the end of the file, or the mark 26 when
// `stop_at_eof_mark`); returns at most `max_chars` characters of it, skipping the rest.
std::string ReadTextLine(TextFile& file, std::size_t max_chars = 255, bool stop_at_eof_mark = true);
// Reads at most `max_chars` characters of the line being read, in runs, and leaves the rest of a
// longer line to the next read. `ended` is true when the line's end (a line end, which is consumed,
// the end of the file or the mark 26 when `stop_at_eof_mark`) came within them or right after.
std::string ReadTextPiece(TextFile& file, std::size_t max_chars, bool& ended, bool stop_at_eof_mark = true);
// True when no further character can be read (Pascal Eof).
bool TextEof(TextFile& file, bool stop_at_eof_mark = true);
void CloseText(TextFile& file);

}  // namespace platform
