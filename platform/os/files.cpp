#include "platform/os/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

std::size_t WriteAll(int fd, const char* data, std::size_t size) {
  std::size_t written = 0;
  while (written < size) {
    const ssize_t result = ::write(fd, data + written, size - written);
    if (result < 0 && errno == EINTR) continue;
    if (result <= 0) break;
    written += static_cast<std::size_t>(result);
  }
  return written;
}

int OpenExclusiveEmptied(const std::string& name) {
  // A few tries: the holder may rename or remove the file between our open
  // and our lock, and then the name stands for a new file.
  for (int attempt = 0; attempt < 3; ++attempt) {
    FileDescriptor file(::open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
    if (!file) return -1;
    if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) return -1;  // another transfer writes it
    struct stat opened {};
    struct stat named {};
    if (::fstat(file.get(), &opened) != 0) return -1;
    if (::stat(name.c_str(), &named) != 0 || opened.st_dev != named.st_dev || opened.st_ino != named.st_ino) continue;
    // Created anew: stale bytes of an earlier attempt never mix in.
    if (::ftruncate(file.get(), 0) != 0) return -1;
    return file.Release();
  }
  return -1;
}

int DuplicateDescriptor(int fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, 0); }

bool RenameFile(const std::string& from, const std::string& to) { return std::rename(from.c_str(), to.c_str()) == 0; }

void RemoveFile(const std::string& name) { ::unlink(name.c_str()); }
