#include "platform/os/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

namespace {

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

// The hold is an flock on the open file. It goes with the last descriptor of
// the file, so a second descriptor keeps it past the writing one's close
// (whose result tells whether the data reached the file) until the file has
// been renamed or removed.
class PosixHeldFile final : public HeldFile {
 public:
  PosixHeldFile(std::string name, int writeFd, int holdFd) : name_(std::move(name)), write_(writeFd), hold_(holdFd) {}

  std::size_t WriteAll(const char* data, std::size_t size) override {
    std::size_t written = 0;
    while (written < size && write_) {
      const ssize_t result = ::write(write_.get(), data + written, size - written);
      if (result < 0 && errno == EINTR) continue;
      if (result <= 0) break;
      written += static_cast<std::size_t>(result);
    }
    return written;
  }

  bool FinishWriting() override { return write_.Close(); }

  bool RenameTo(const std::string& to) override {
    if (std::rename(name_.c_str(), to.c_str()) != 0) return false;
    name_ = to;
    return true;
  }

  void Remove() override { ::unlink(name_.c_str()); }

 private:
  std::string name_;
  FileDescriptor write_;
  FileDescriptor hold_;
};

}  // namespace

std::unique_ptr<HeldFile> OpenExclusiveEmptied(const std::string& name) {
  // A few tries: the holder may rename or remove the file between our open
  // and our lock, and then the name stands for a new file.
  for (int attempt = 0; attempt < 3; ++attempt) {
    FileDescriptor file(::open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
    if (!file) return nullptr;
    if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) return nullptr;  // another transfer writes it
    struct stat opened {};
    struct stat named {};
    if (::fstat(file.get(), &opened) != 0) return nullptr;
    if (::stat(name.c_str(), &named) != 0 || opened.st_dev != named.st_dev || opened.st_ino != named.st_ino) continue;
    // Created anew: stale bytes of an earlier attempt never mix in.
    if (::ftruncate(file.get(), 0) != 0) return nullptr;
    const int hold = ::fcntl(file.get(), F_DUPFD_CLOEXEC, 0);
    if (hold < 0) {
      ::unlink(name.c_str());
      return nullptr;
    }
    return std::make_unique<PosixHeldFile>(name, file.Release(), hold);
  }
  return nullptr;
}
