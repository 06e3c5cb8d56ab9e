#pragma once

#include <cstddef>
#include <memory>
#include <string>

// Files, as the transfer needs them from the operating system: a file that
// one writer holds while it fills it, and that it then renames or removes
// while still holding it. Names are UTF-8 paths. Each system's backend lives
// in its own folder beside this file.

// An open file held by its writer: others may read it, nobody else may write,
// empty or take it over until this object goes.
class HeldFile {
 public:
  virtual ~HeldFile() = default;
  HeldFile() = default;
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;

  // Writes all `size` bytes unless the file takes no more: the bytes
  // written, fewer than `size` then (a full disk). Sizes past 4 GiB included.
  virtual std::size_t WriteAll(const char* data, std::size_t size) = 0;

  // No more writes: false when the data may not have reached the file. The
  // hold stays.
  virtual bool FinishWriting() = 0;

  // Gives the held file the name `to`, replacing a file of that name. False
  // when it cannot (a file of that name that another program holds open,
  // say): both names then stay as they were. The hold stays.
  virtual bool RenameTo(const std::string& to) = 0;

  // Removes the held file: its name is gone at the latest when this object
  // goes.
  virtual void Remove() = 0;
};

// Opens `name` for writing by this caller alone, emptied, created when
// missing: others may read it, but a second caller while the first holds it
// gets nothing and leaves the first one's bytes alone (emptying or writing
// into them would damage a file reported as complete). A file left by an
// ended process holds none and is taken over. Empty on any failure.
std::unique_ptr<HeldFile> OpenExclusiveEmptied(const std::string& name);
