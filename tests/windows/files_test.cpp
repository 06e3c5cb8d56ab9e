// The Windows backend's held file under Wine: the hold, and the rename and
// removal through it, as the transfer relies on them.
#include "platform/os/files.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "base/utf16.h"

namespace {

// Windows wide strings hold UTF-16 units, so the converted units are copied one to one into
// wchar_t.
std::wstring Wide(const std::string& utf8) {
  const std::u16string wide = Utf16FromUtf8(utf8);
  return std::wstring(wide.begin(), wide.end());
}

// A reader as a player or a copy would open the file: reading, and letting
// the writer go on, rename and delete. (A file held for deletion, as the
// held file is, can only be opened by those who allow deletion.)
std::string ReadShared(const std::string& path) {
  // Shares read, write and delete so the open succeeds while the held file is still open for
  // writing. A single read of at most 64 KiB is enough for the short contents these tests write.
  HANDLE file = CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, 0, nullptr);
  // A marker string, so a failed open shows up as a mismatch in the expectation's message.
  if (file == INVALID_HANDLE_VALUE) return "<cannot open>";
  std::string bytes(1 << 16, '\0');
  DWORD read = 0;
  ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr);
  CloseHandle(file);
  bytes.resize(read);
  return bytes;
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
  // CREATE_ALWAYS replaces an existing file, which lets a test set up an old target or a stale
  // part file.
  HANDLE file = CreateFileW(Wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(file);
}

bool Exists(const std::string& path) { return GetFileAttributesW(Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

class HeldFileTest : public testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, temp);
    const std::wstring wide = temp;
    // The folder name holds a multi-byte character, so every path goes through the UTF-16
    // conversion; the process id keeps concurrent runs apart.
    folder_ = Utf8FromUtf16(std::u16string(wide.begin(), wide.end())) + "held-\xe8\xa1\xa8-" +
              std::to_string(GetCurrentProcessId());
    CreateDirectoryW(Wide(folder_).c_str(), nullptr);
  }
  void TearDown() override {
    // Both names are deleted whatever the test left behind; removing the folder only succeeds once
    // it is empty.
    for (const char* name : {"v.mp4", "v.mp4.part"}) DeleteFileW(Wide(File(name)).c_str());
    RemoveDirectoryW(Wide(folder_).c_str());
  }
  std::string File(const std::string& name) const { return folder_ + "\\" + name; }

  std::string folder_;
};

TEST_F(HeldFileTest, ASecondWriterIsRefusedAndTheFirstOnesBytesStay) {
  const std::string part = File("v.mp4.part");
  auto first = OpenExclusiveEmptied(part);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->WriteAll("complete", 8), 8u);
  // The open must fail while the first handle is held. The first writer's bytes must also survive
  // the attempt, so the name is not emptied before the refusal.
  EXPECT_FALSE(OpenExclusiveEmptied(part)) << "a second transfer into the same name";
  EXPECT_EQ(ReadShared(part), "complete");
  // Nobody else renames or deletes it meanwhile (sharing violation).
  EXPECT_FALSE(MoveFileExW(Wide(part).c_str(), Wide(File("v.mp4")).c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_FALSE(DeleteFileW(Wide(part).c_str()));
  EXPECT_EQ(ReadShared(part), "complete");
}

TEST_F(HeldFileTest, RenameReplacesAnOldFileThroughTheHold) {
  WriteFileBytes(File("v.mp4"), "old");
  auto part = OpenExclusiveEmptied(File("v.mp4.part"));
  ASSERT_TRUE(part);
  EXPECT_EQ(part->WriteAll("new bytes", 9), 9u);
  EXPECT_TRUE(part->FinishWriting());
  EXPECT_TRUE(part->RenameTo(File("v.mp4")));
  // The part file is gone under its old name while the handle is still held: the rename goes
  // through the hold, before reset closes it.
  EXPECT_FALSE(Exists(File("v.mp4.part")));
  part.reset();
  EXPECT_EQ(ReadShared(File("v.mp4")), "new bytes");
}

TEST_F(HeldFileTest, RenameOntoAFileHeldOpenFailsAndKeepsBoth) {
  WriteFileBytes(File("v.mp4"), "old");
  // The player shares only reading, so the target cannot be replaced while this handle is open.
  HANDLE player =
      CreateFileW(Wide(File("v.mp4")).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(player, INVALID_HANDLE_VALUE);
  auto part = OpenExclusiveEmptied(File("v.mp4.part"));
  ASSERT_TRUE(part);
  part->WriteAll("new", 3);
  EXPECT_FALSE(part->RenameTo(File("v.mp4")));
  // Remove deletes the part file through the hold, so only the old target remains.
  part->Remove();
  part.reset();
  CloseHandle(player);
  EXPECT_EQ(ReadShared(File("v.mp4")), "old");
  EXPECT_FALSE(Exists(File("v.mp4.part")));
}

TEST_F(HeldFileTest, ReopeningEmptiesWhatAnEndedWriterLeft) {
  const std::string part = File("v.mp4.part");
  WriteFileBytes(part, "stale bytes of an ended process");
  auto file = OpenExclusiveEmptied(part);
  ASSERT_TRUE(file);
  file->WriteAll("x", 1);
  EXPECT_EQ(ReadShared(part), "x");
  file->Remove();
  file.reset();
  EXPECT_FALSE(Exists(part));
}

}  // namespace
