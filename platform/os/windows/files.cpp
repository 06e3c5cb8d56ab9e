#include "platform/os/files.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/os/windows/win_handles.h"

namespace {

// WriteFile takes a 32-bit count: larger pieces go in parts.
constexpr std::size_t MAX_WRITE = 1u << 30;

// The hold is the sharing mode of the open handle: others may read, nobody
// may write or delete. So the name can neither be renamed (MoveFileExW) nor
// deleted (DeleteFileW) from outside while the handle is open, this program
// included (error 32); both go through the handle itself, which was opened
// with DELETE access for that.
class WindowsHeldFile final : public HeldFile {
 public:
  explicit WindowsHeldFile(HANDLE handle) : handle_(handle) {}

  std::size_t WriteAll(const char* data, std::size_t size) override {
    std::size_t written = 0;
    while (written < size) {
      const DWORD piece = static_cast<DWORD>(std::min(size - written, MAX_WRITE));
      DWORD done = 0;
      if (!WriteFile(handle_.get(), data + written, piece, &done, nullptr) || done == 0) break;
      written += done;
    }
    return written;
  }

  // Each WriteFile already reported its failure; what Windows has taken it
  // writes out from its cache even when the process ends first.
  bool FinishWriting() override { return true; }

  bool RenameTo(const std::string& to) override {
    const std::wstring name = WideFromText(to);
    // FILE_RENAME_INFO ends in the name's first character: the name runs on
    // past the structure.
    std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + name.size() * sizeof(wchar_t));
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    info->ReplaceIfExists = TRUE;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
    std::copy(name.begin(), name.end(), info->FileName);
    return SetFileInformationByHandle(handle_.get(), FileRenameInfo, info, static_cast<DWORD>(buffer.size())) != 0;
  }

  void Remove() override {
    FILE_DISPOSITION_INFO info{};
    info.DeleteFile = TRUE;  // the name goes when the handle closes
    SetFileInformationByHandle(handle_.get(), FileDispositionInfo, &info, sizeof(info));
  }

 private:
  KernelHandle handle_;
};

}  // namespace

std::unique_ptr<HeldFile> OpenExclusiveEmptied(const std::string& name) {
  const std::wstring wideName = WideFromText(name);
  // Another holder's handle refuses a second writer with a sharing
  // violation before anything is emptied. Not inherited by child processes.
  KernelHandle file(CreateFileW(wideName.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) return nullptr;
  // Emptied: stale bytes of an earlier attempt never mix in.
  if (!SetEndOfFile(file.get())) return nullptr;
  return std::make_unique<WindowsHeldFile>(file.release());
}
