#pragma once

#include <unistd.h>

#include <cstddef>
#include <string>
#include <utility>

// Files, as the transfer needs them from the operating system: an owned
// descriptor, whole writes, a file that one writer holds, renames and
// removal. POSIX here; another system's backend goes beside this file.

// Owns a file descriptor; -1 holds none.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() { Close(); }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Hands the descriptor over; this object no longer closes it.
  int Release() { return std::exchange(fd_, -1); }
  // Closes the descriptor held so far and takes `fd` in its place.
  void Reset(int fd) {
    Close();
    fd_ = fd;
  }
  // False when the data may not have reached the file.
  bool Close() {
    if (fd_ < 0) return true;
    const int result = ::close(fd_);
    fd_ = -1;
    return result == 0;
  }

 private:
  int fd_;
};

// Writes all `size` bytes unless the file takes no more: the bytes written,
// fewer than `size` then (a full disk). Interrupted writes go on.
std::size_t WriteAll(int fd, const char* data, std::size_t size);

// Opens `name` for writing by this caller alone, emptied, created when
// missing: others may read it, but a second caller while the first holds it
// gets -1 and leaves the first one's bytes alone (emptying or writing into
// them would damage a file reported as complete). The hold goes with the
// last descriptor of the file; a file left by an ended process holds none and
// is taken over. -1 on any failure.
int OpenExclusiveEmptied(const std::string& name);

// A second descriptor of the same open file, not inherited by programs the
// process starts; it keeps the hold of OpenExclusiveEmptied past the first
// one's close. -1 on failure.
int DuplicateDescriptor(int fd);

// False when the name could not be renamed (the old name then stays).
bool RenameFile(const std::string& from, const std::string& to);

void RemoveFile(const std::string& name);
