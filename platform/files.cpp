// Files with DOS open modes, and the one table from errno to DOS error codes.
#include "platform/files.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "platform/caller_address.h"
#include "platform/dos_errors.h"
#include "platform/paths_internal.h"
#include "platform/runtime.h"

namespace platform {
namespace {

constexpr std::uint8_t kEndOfFileMark = 26;

int OpenOnce(const std::string& host_path, int flags) {
  int fd;
  do {
    fd = open(host_path.c_str(), flags | O_CLOEXEC | O_NONBLOCK, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// What DOS could not open as a file: a directory is "access denied", and a FIFO is refused before
// anything waits on it.
bool IsNoDosFile(const struct stat& info) {
  return S_ISDIR(info.st_mode) || S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode);
}

int CheckOpened(int fd, const std::string& host_path, std::uintptr_t caller) {
  if (fd < 0) RaiseRunErrorAt(DosErrorForPath(errno, FileOp::kOpen, host_path), caller);
  struct stat info {};
  if (fstat(fd, &info) != 0 || IsNoDosFile(info)) {
    close(fd);
    RaiseRunErrorAt(kDosAccessDenied, caller);
  }
  // O_NONBLOCK only kept the open from waiting; on a regular file it changes nothing (reads and
  // writes of regular files never return EAGAIN), so only other kinds get it cleared.
  if (!S_ISREG(info.st_mode)) {
    const int status = fcntl(fd, F_GETFL);
    if (status >= 0) fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
  }
  return fd;
}

// Opens a host path for `flags`.
int OpenHostFile(const std::string& host_path, int flags, std::uintptr_t caller) {
  const int fd = OpenOnce(host_path, flags);
  return CheckOpened(fd, host_path, caller);
}

// Opens an existing file named by a DOS path. The path as written is tried first: when it opens,
// the case-insensitive lookup would have found that very file, and it costs no look at each
// directory on the way. Only a name that is not there as written is looked up.
int OpenExistingDosPath(const std::string& dos_path, int flags, std::uintptr_t caller) {
  std::string exact;
  int dos_error = 0;
  if (!ExactHostPath(dos_path, exact, dos_error)) RaiseRunErrorAt(dos_error, caller);
  const int fd = OpenOnce(exact, flags);
  if (fd >= 0 || (errno != ENOENT && errno != ENOTDIR)) return CheckOpened(fd, exact, caller);
  return OpenHostFile(HostPathOrRaiseAt(dos_path, caller), flags, caller);
}

// Reads up to `count` bytes at `offset`; -1 with errno on a failure other than EINTR.
ssize_t ReadAtMost(int fd, std::int64_t offset, std::uint8_t* bytes, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    const ssize_t got = pread(fd, bytes + done, count - done, static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
    if (got < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return static_cast<ssize_t>(done);
}

int ReadAtError(int err) { return err == EINVAL ? kDosSeekError : DosErrorFromErrno(err, FileOp::kRead); }

void RequireOpen(int fd, std::uintptr_t caller) {
  if (fd < 0) RaiseRunErrorAt(kIoFileNotOpen, caller);
}

// Reads until `count` bytes or the end of the file; a failure raises the read error.
std::size_t ReadFully(int fd, void* buffer, std::size_t count, std::uintptr_t caller) {
  auto* bytes = static_cast<std::uint8_t*>(buffer);
  std::size_t done = 0;
  while (done < count) {
    const ssize_t got = read(fd, bytes + done, count - done);
    if (got < 0) {
      if (errno == EINTR) continue;
      RaiseRunErrorAt(DosErrorFromErrno(errno, FileOp::kRead), caller);
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

bool DirectoryExists(const std::string& host_path) {
  struct stat info {};
  return stat(host_path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string ParentOf(const std::string& host_path) {
  std::string path = host_path;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

int DosErrorFromErrno(int err, FileOp op) {
  switch (err) {
    case ENOENT:
      // A missing directory of a directory operation is a missing path.
      return op == FileOp::kDirectory ? kDosPathNotFound : kDosFileNotFound;
    case ENOTDIR:
      return kDosPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EEXIST:     // making a directory that exists
    case ENOTEMPTY:  // removing a directory that is not empty
      return kDosAccessDenied;
    case EMFILE:
    case ENFILE:
      return kDosTooManyOpenFiles;
    case EBADF:
      return kDosInvalidHandle;
    case EBUSY:
      return op == FileOp::kDirectory ? kDosCannotRemoveCurrentDirectory : kDosAccessDenied;
    case EROFS:
      return op == FileOp::kWrite ? kCriticalWriteProtected : kDosWriteProtected;
    case EIO:
      // Opening and making need the device to read: a failure there is a read fault.
      return op == FileOp::kWrite ? kDosWriteFault : kDosReadFault;
    case ENOSPC:
    case EDQUOT:
      return op == FileOp::kWrite ? kIoWriteError : kDosAccessDenied;
    default:
      break;
  }
  switch (op) {
    case FileOp::kRead:
      return kIoReadError;
    case FileOp::kWrite:
      return kIoWriteError;
    default:
      return kDosAccessDenied;
  }
}

int DosErrorForPath(int err, FileOp op, const std::string& host_path) {
  if (err == ENOENT && op != FileOp::kDirectory && !DirectoryExists(ParentOf(host_path))) {
    return kDosPathNotFound;
  }
  return DosErrorFromErrno(err, op);
}

__attribute__((noinline)) FileHandle OpenExisting(const std::string& dos_path, std::uint8_t open_mode) {
  const std::uintptr_t caller = ORVANE_CALLER_ADDRESS();
  int flags = 0;
  switch (open_mode & 0x03) {
    case 0: flags = O_RDONLY; break;
    case 1: flags = O_WRONLY; break;
    case 2: flags = O_RDWR; break;
    default: RaiseRunErrorAt(kDosInvalidAccessCode, caller);
  }
  // Sharing modes (bits 4-6) need no locking here: deny-none is all the door asks for.
  FileHandle file;
  file.fd = OpenExistingDosPath(dos_path, flags, caller);
  file.open_mode = open_mode;
  file.dos_path = dos_path;
  return file;
}

KeptDirectory::~KeptDirectory() {
  if (fd >= 0) close(fd);
}

namespace {

bool IsDosSeparator(char c) { return c == '\\' || c == '/'; }

// The file opened from the kept directory, or -1 when that way does not apply or fails (the open by
// the whole path then says what happens).
int OpenInKeptDirectory(KeptDirectory& kept, const std::string& dos_path, int flags) {
  std::size_t slash = dos_path.size();
  while (slash > 0 && !IsDosSeparator(dos_path[slash - 1])) --slash;
  const std::size_t name_length = dos_path.size() - slash;
  if (slash == 0 || name_length == 0) return -1;
  const char* name = dos_path.c_str() + slash;
  if (name[0] == '.' && (name_length == 1 || (name_length == 2 && name[1] == '.'))) return -1;
  if (kept.dos_directory.size() != slash || dos_path.compare(0, slash, kept.dos_directory) != 0) {
    // Another directory: remembered, and kept open if the next open is there too.
    if (kept.fd >= 0) close(kept.fd);
    kept.fd = -1;
    kept.unusable = false;
    kept.dos_directory.assign(dos_path, 0, slash);
    return -1;
  }
  if (kept.unusable) return -1;
  if (kept.fd < 0) {
    std::string host_directory;
    int dos_error = 0;
    if (!ExactHostPath(kept.dos_directory, host_directory, dos_error)) {
      kept.unusable = true;
      return -1;
    }
    do {
      kept.fd = open(host_directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    } while (kept.fd < 0 && errno == EINTR);
    if (kept.fd < 0) {
      kept.unusable = true;
      return -1;
    }
    kept.host_length = host_directory.size();
  }
  // A whole path the system would refuse as too long is opened that way, to be refused the same.
  if (kept.host_length + 1 + name_length >= PATH_MAX) return -1;
  int fd;
  do {
    fd = openat(kept.fd, name, flags | O_CLOEXEC | O_NONBLOCK, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

__attribute__((noinline)) FileHandle OpenExistingReadingHead(const std::string& dos_path, std::uint8_t open_mode,
                                                             void* buffer, std::size_t count, std::size_t& got,
                                                             KeptDirectory* kept) {
  const std::uintptr_t caller = ORVANE_CALLER_ADDRESS();
  int flags = 0;
  switch (open_mode & 0x03) {
    case 0: flags = O_RDONLY; break;
    case 1: flags = O_WRONLY; break;
    case 2: flags = O_RDWR; break;
    default: RaiseRunErrorAt(kDosInvalidAccessCode, caller);
  }
  int fd = kept != nullptr ? OpenInKeptDirectory(*kept, dos_path, flags) : -1;
  if (fd < 0) {
    std::string exact;
    int dos_error = 0;
    if (!ExactHostPath(dos_path, exact, dos_error)) RaiseRunErrorAt(dos_error, caller);
    fd = OpenOnce(exact, flags);
    if (fd < 0 && (errno == ENOENT || errno == ENOTDIR)) {
      // Not there as written: the case-insensitive lookup, and the open's usual look at the kind.
      fd = OpenHostFile(HostPathOrRaiseAt(dos_path, caller), flags, caller);
    } else if (fd < 0) {
      RaiseRunErrorAt(DosErrorForPath(errno, FileOp::kOpen, exact), caller);
    }
  }
  FileHandle file;
  file.fd = fd;
  file.open_mode = open_mode;
  file.dos_path = dos_path;
  // A directory opened for reading fails the read with EISDIR and a FIFO with ESPIPE; only then is
  // the kind looked at, so that they are refused as the open refuses them, and any other file's
  // failure stays the read failure. A regular file reads as it would after the look; O_NONBLOCK,
  // which only kept the open of a FIFO from waiting, changes nothing for it.
  const ssize_t read = ReadAtMost(fd, 0, static_cast<std::uint8_t*>(buffer), count);
  if (read < 0) {
    const int err = errno;
    struct stat info {};
    if (fstat(fd, &info) != 0 || IsNoDosFile(info)) {
      close(fd);
      RaiseRunErrorAt(kDosAccessDenied, caller);
    }
    close(fd);
    RaiseRunErrorAt(ReadAtError(err), caller);
  }
  got = static_cast<std::size_t>(read);
  return file;
}

__attribute__((noinline)) FileHandle CreateFile(const std::string& dos_path) {
  const std::uintptr_t caller = ORVANE_CALLER_ADDRESS();
  FileHandle file;
  file.fd = OpenHostFile(HostPathOrRaiseAt(dos_path, caller), O_RDWR | O_CREAT | O_TRUNC, caller);
  file.open_mode = 2;
  file.dos_path = dos_path;
  return file;
}

__attribute__((noinline)) void ReadExact(FileHandle& file, void* buffer, std::size_t count) {
  const std::uintptr_t caller = ORVANE_CALLER_ADDRESS();
  RequireOpen(file.fd, caller);
  if (ReadFully(file.fd, buffer, count, caller) != count) RaiseRunErrorAt(kIoReadError, caller);
}

__attribute__((noinline)) std::size_t ReadSome(FileHandle& file, void* buffer, std::size_t count) {
  const std::uintptr_t caller = ORVANE_CALLER_ADDRESS();
  RequireOpen(file.fd, caller);
  return ReadFully(file.fd, buffer, count, caller);
}

std::uint8_t* TakePages(std::size_t bytes) {
  void* pages = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (pages == MAP_FAILED) RaiseRunError(kFatalHeapOverflow);
  return static_cast<std::uint8_t*>(pages);
}

void ReleasePages(std::uint8_t* pages, std::size_t bytes) {
  if (pages != nullptr) munmap(pages, bytes);
}

__attribute__((noinline)) std::size_t ReadSomeAt(FileHandle& file, std::int64_t offset, void* buffer,
                                                 std::size_t count) {
  const std::uintptr_t caller = ORVANE_CALLER_ADDRESS();
  RequireOpen(file.fd, caller);
  if (offset < 0) RaiseRunErrorAt(kDosSeekError, caller);
  const ssize_t got = ReadAtMost(file.fd, offset, static_cast<std::uint8_t*>(buffer), count);
  if (got < 0) RaiseRunErrorAt(ReadAtError(errno), caller);
  return static_cast<std::size_t>(got);
}

__attribute__((noinline)) void WriteExact(FileHandle& file, const void* buffer, std::size_t count) {
  const std::uintptr_t caller = ORVANE_CALLER_ADDRESS();
  RequireOpen(file.fd, caller);
  const auto* bytes = static_cast<const std::uint8_t*>(buffer);
  std::size_t done = 0;
  while (done < count) {
    const ssize_t put = write(file.fd, bytes + done, count - done);
    if (put < 0) {
      if (errno == EINTR) continue;
      RaiseRunErrorAt(DosErrorFromErrno(errno, FileOp::kWrite), caller);
    }
    if (put == 0) RaiseRunErrorAt(kIoWriteError, caller);
    done += static_cast<std::size_t>(put);
  }
}

__attribute__((noinline)) void SeekTo(FileHandle& file, std::int64_t offset) {
  const std::uintptr_t caller = ORVANE_CALLER_ADDRESS();
  RequireOpen(file.fd, caller);
  if (offset < 0 || lseek(file.fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
    RaiseRunErrorAt(offset < 0 || errno == EINVAL ? kDosSeekError : DosErrorFromErrno(errno, FileOp::kRead),
                    caller);
  }
}

__attribute__((noinline)) std::int64_t FileSizeOf(FileHandle& file) {
  const std::uintptr_t caller = ORVANE_CALLER_ADDRESS();
  RequireOpen(file.fd, caller);
  struct stat info {};
  if (fstat(file.fd, &info) != 0) RaiseRunErrorAt(DosErrorFromErrno(errno, FileOp::kRead), caller);
  return static_cast<std::int64_t>(info.st_size);
}

bool StampOf(const FileHandle& file, FileStamp& stamp) {
  struct stat info {};
  if (file.fd < 0 || fstat(file.fd, &info) != 0) return false;
  stamp.device = static_cast<std::uint64_t>(info.st_dev);
  stamp.inode = static_cast<std::uint64_t>(info.st_ino);
  stamp.size = static_cast<std::int64_t>(info.st_size);
  stamp.modified_ns = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
  stamp.changed_ns = static_cast<std::int64_t>(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec;
  return true;
}

__attribute__((noinline)) void CloseFile(FileHandle& file) {
  const std::uintptr_t caller = ORVANE_CALLER_ADDRESS();
  RequireOpen(file.fd, caller);
  const int fd = file.fd;
  file.fd = -1;
  // The descriptor is gone whatever close answers; a late write failure (a full or failing disk
  // reported only now) is still a failed write when the file was open for writing.
  if (close(fd) != 0 && errno != EINTR && (file.open_mode & 0x03) != 0) {
    RaiseRunErrorAt(DosErrorFromErrno(errno, FileOp::kWrite), caller);
  }
}

__attribute__((noinline)) void EraseFile(const std::string& dos_path) {
  const std::uintptr_t caller = ORVANE_CALLER_ADDRESS();
  RaisePendingIoErrorAt(caller);
  const std::string host_path = HostPathOrRaiseAt(dos_path, caller);
  struct stat info {};
  if (lstat(host_path.c_str(), &info) != 0) {
    RaiseRunErrorAt(DosErrorForPath(errno, FileOp::kOpen, host_path), caller);
  }
  // DOS erases neither a directory nor a file that bears the read-only attribute (the owner may
  // not write it), though POSIX would unlink the latter.
  if (S_ISDIR(info.st_mode)) RaiseRunErrorAt(kDosAccessDenied, caller);
  if (S_ISREG(info.st_mode) && (info.st_mode & S_IWUSR) == 0) RaiseRunErrorAt(kDosAccessDenied, caller);
  if (unlink(host_path.c_str()) != 0) {
    RaiseRunErrorAt(DosErrorForPath(errno, FileOp::kOpen, host_path), caller);
  }
}

__attribute__((noinline)) TextFile OpenText(const std::string& dos_path, std::size_t buffer_size) {
  const std::uintptr_t caller = ORVANE_CALLER_ADDRESS();
  TextFile file;
  file.fd = OpenExistingDosPath(dos_path, O_RDONLY, caller);
  file.dos_path = dos_path;
  file.buffer_size = std::max<std::size_t>(buffer_size, 1);
  return file;
}

namespace {

// Makes sure a byte is buffered; false at the end of the file.
bool FillText(TextFile& file, std::uintptr_t caller) {
  if (file.buffer_pos < file.buffer.size()) return true;
  if (file.at_eof) return false;
  file.buffer.resize(file.buffer_size);
  const std::size_t got = ReadFully(file.fd, file.buffer.data(), file.buffer_size, caller);
  file.buffer.resize(got);
  file.buffer_pos = 0;
  if (got == 0) {
    file.at_eof = true;
    return false;
  }
  return true;
}

// The end-of-file mark ends the text: nothing after it can be read.
bool AtMark(TextFile& file, bool stop_at_eof_mark) {
  if (stop_at_eof_mark && static_cast<std::uint8_t>(file.buffer[file.buffer_pos]) == kEndOfFileMark) {
    file.at_eof = true;
    file.buffer.clear();
    file.buffer_pos = 0;
    return true;
  }
  return false;
}

}  // namespace

__attribute__((noinline)) std::string ReadTextLine(TextFile& file, std::size_t max_chars, bool stop_at_eof_mark) {
  const std::uintptr_t caller = ORVANE_CALLER_ADDRESS();
  RequireOpen(file.fd, caller);
  std::string line;
  while (FillText(file, caller)) {
    if (AtMark(file, stop_at_eof_mark)) break;
    const char c = file.buffer[file.buffer_pos++];
    if (c == '\n') break;
    if (c == '\r') {
      if (FillText(file, caller) && file.buffer[file.buffer_pos] == '\n') ++file.buffer_pos;
      break;
    }
    if (line.size() < max_chars) line += c;  // the rest of a long line is skipped
  }
  return line;
}

__attribute__((noinline)) std::string ReadTextPiece(TextFile& file, std::size_t max_chars, bool& ended,
                                                   bool stop_at_eof_mark) {
  const std::uintptr_t caller = ORVANE_CALLER_ADDRESS();
  RequireOpen(file.fd, caller);
  std::string piece;
  ended = false;
  while (true) {
    if (!FillText(file, caller) || AtMark(file, stop_at_eof_mark)) {
      ended = true;
      break;
    }
    const char c = file.buffer[file.buffer_pos];
    if (c == '\n' || c == '\r') {
      ++file.buffer_pos;
      if (c == '\r' && FillText(file, caller) && file.buffer[file.buffer_pos] == '\n') ++file.buffer_pos;
      ended = true;
      break;
    }
    if (piece.size() == max_chars) break;  // the line goes on
    const std::size_t limit = std::min(file.buffer.size(), file.buffer_pos + (max_chars - piece.size()));
    std::size_t end = file.buffer_pos;
    while (end < limit) {
      const auto b = static_cast<std::uint8_t>(file.buffer[end]);
      if (b == '\n' || b == '\r' || (stop_at_eof_mark && b == kEndOfFileMark)) break;
      ++end;
    }
    piece.append(file.buffer, file.buffer_pos, end - file.buffer_pos);
    file.buffer_pos = end;
  }
  return piece;
}

__attribute__((noinline)) bool TextEof(TextFile& file, bool stop_at_eof_mark) {
  const std::uintptr_t caller = ORVANE_CALLER_ADDRESS();
  RequireOpen(file.fd, caller);
  if (!FillText(file, caller)) return true;
  return AtMark(file, stop_at_eof_mark);
}

void CloseText(TextFile& file) {
  if (file.fd >= 0) close(file.fd);
  file.fd = -1;
  file.buffer.clear();
  file.buffer_pos = 0;
}

}  // namespace platform
