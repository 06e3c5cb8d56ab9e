// The transfer built for Windows (libcurl with Schannel, the Windows file
// code), under Wine, against the same answers as the Linux transfer's tests,
// served natively by answer_server from the Linux build
// (with_answer_server.sh names it in YT_PAGE_SERVER).
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "base/utf16.h"
#include "download/file_transfer.h"
#include "tests/support/answer_server.h"

namespace {

using testsupport::AnswerPattern;
using testsupport::AnswerServerUrl;

std::wstring Wide(const std::string& utf8) {
  const std::u16string wide = Utf16FromUtf8(utf8);
  return std::wstring(wide.begin(), wide.end());
}

bool Exists(const std::string& path) { return GetFileAttributesW(Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

// Reads at most 1 MiB in one call, which is enough for the 100000-byte answer. The sharing flags
// allow reading while a transfer still holds its part file.
std::string Read(const std::string& path) {
  HANDLE file = CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "<cannot open>";
  std::string bytes(1 << 20, '\0');
  DWORD read = 0;
  ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr);
  CloseHandle(file);
  bytes.resize(read);
  return bytes;
}

// CREATE_ALWAYS replaces whatever a previous round left, so each round starts from the same target
// contents.
void Write(const std::string& path, const std::string& bytes) {
  HANDLE file = CreateFileW(Wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD written = 0;
  WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(file);
}

// Polls every 5 ms while progress is zero or more, for at most 60 s, and returns the last reading.
// A transfer still running at the deadline therefore returns its non-negative progress.
int64_t WaitForEnd(const TransferHandle& transfer) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (TransferProgress(transfer) >= 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return TransferProgress(transfer);
}

class WindowsTransfer : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("YT_PAGE_SERVER"), nullptr) << "run through with_answer_server.sh";
    wchar_t temp[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, temp);
    const std::wstring wide = temp;
    // The process id keeps concurrent runs from sharing a folder.
    folder_ =
        Utf8FromUtf16(std::u16string(wide.begin(), wide.end())) + "transfer-" + std::to_string(GetCurrentProcessId());
    CreateDirectoryW(Wide(folder_).c_str(), nullptr);
    target_ = folder_ + "\\video.mp4";
  }
  void TearDown() override {
    // The part name is the target with .part appended. Both are removed so that a failed run
    // leaves nothing behind for the next.
    DeleteFileW(Wide(target_).c_str());
    DeleteFileW(Wide(target_ + ".part").c_str());
    RemoveDirectoryW(Wide(folder_).c_str());
  }

  std::string folder_;
  std::string target_;
};

TEST_F(WindowsTransfer, FollowsRedirectsIntoTheFileAndReplacesAnOldOne) {
  Write(target_, "an older file of that name");
  EXPECT_EQ(WaitForEnd(StartTransfer(AnswerServerUrl("/v.mp4"), target_, TRANSFER_IN_BACKGROUND)), TRANSFER_SUCCEEDED);
  // Compared as a bool so that a mismatch does not print two 100000-byte strings.
  EXPECT_TRUE(Read(target_) == AnswerPattern(100000));
  // The part file must have been renamed onto the target, not left beside it.
  EXPECT_FALSE(Exists(target_ + ".part"));
}

TEST_F(WindowsTransfer, FailuresLeaveNoFileAndAnExistingTargetUntouched) {
  const std::string cases[] = {AnswerServerUrl("/missing"),
                               AnswerServerUrl("/broken"),
                               AnswerServerUrl("/cut"),
                               AnswerServerUrl("/to-missing"),
                               AnswerServerUrl("/to-file"),
                               "file:///C:/windows/win.ini",
                               AnswerServerUrl("/loop"),
                               "",
                               "http://" + std::string(64, 'a') + ".invalid/v.mp4"};
  for (const bool targetExists : {false, true}) {
    for (const std::string& address : cases) {
      SCOPED_TRACE(address + (targetExists ? " over an existing file" : ""));
      // The existing file is written again before each address, so one round's outcome cannot
      // carry into the next.
      if (targetExists) Write(target_, "the user's file");
      EXPECT_EQ(WaitForEnd(StartTransfer(address, target_, TRANSFER_IN_BACKGROUND)), TRANSFER_FAILED);
      // A failed transfer must neither replace a target that is present nor create one that is
      // absent.
      if (targetExists) {
        EXPECT_EQ(Read(target_), "the user's file");
      } else {
        EXPECT_FALSE(Exists(target_));
      }
      EXPECT_FALSE(Exists(target_ + ".part"));
    }
  }
}

}  // namespace
