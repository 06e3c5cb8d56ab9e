// The download worker built for Windows, under Wine, against the real
// conversion service running natively on the host's loopback (Wine shares
// it): WinINet asks the service, libcurl with Schannel probes and transfers,
// the Windows file code writes, renames and removes. with_service.sh starts
// the service and names it in YT_SERVICE_HOST.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/text.h"
#include "base/utf16.h"
#include "download/download_worker.h"

namespace {

std::wstring Wide(const std::string& utf8) {
  const std::u16string wide = Utf16FromUtf8(utf8);
  return std::wstring(wide.begin(), wide.end());
}

std::string Narrow(const std::wstring& wide) { return Utf8FromUtf16(std::u16string(wide.begin(), wide.end())); }

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// A host path as Wine's drive Z: shows it.
std::string WinePath(const std::string& unixPath) {
  std::string path = "Z:" + unixPath;
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

bool Exists(const std::string& path) { return GetFileAttributesW(Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

std::string ReadAll(const std::string& path) {
  std::ifstream in(Wide(path).c_str(), std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream(Wide(path).c_str(), std::ios::binary) << bytes;
}

// A folder of its own under Wine's temporary folder, with a name that the
// ANSI code page could not spell.
class ScratchFolder {
 public:
  ScratchFolder() {
    wchar_t temp[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, temp);
    path_ = Narrow(temp) + "yt-worker-\xe8\xa1\xa8-" + std::to_string(GetCurrentProcessId()) + "-" +
            std::to_string(counter_++);
    CreateDirectoryW(Wide(path_).c_str(), nullptr);
  }
  ~ScratchFolder() {
    for (const std::string& name : Names()) DeleteFileW(Wide(path_ + "\\" + name).c_str());
    RemoveDirectoryW(Wide(path_).c_str());
  }
  std::string File(const std::string& name) const { return path_ + "\\" + name; }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(Wide(path_ + "\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
      const std::string name = Narrow(found.cFileName);
      if (name != "." && name != "..") names.push_back(name);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return names;
  }

 private:
  static inline int counter_ = 0;
  std::string path_;
};

class ScriptedHost final : public WorkerHost {
 public:
  explicit ScriptedHost(Text answer) : answer_(std::move(answer)) {}
  Text ChooseSavePath() override {
    ++dialogs;
    return answer_;
  }
  void SetProgress(int32_t value) override { progress.push_back(value); }
  void OpenInPane(const Text& path) override { opened.push_back(path); }

  int dialogs = 0;
  std::vector<int32_t> progress;
  std::vector<Text> opened;

 private:
  Text answer_;
};

enum class Before { Nothing, OldFile, OldFileHeldOpen };

struct WorkerCase {
  const char* name;
  const char* videoId;
  bool cancel;
  Before before;
  WorkerOutcome outcome;
  bool sampleSaved;  // else whatever was there before stays
};

class WindowsWorker : public testing::TestWithParam<WorkerCase> {};

TEST_P(WindowsWorker, SavesTheSampleOrLeavesEverythingAsItWas) {
  const WorkerCase& c = GetParam();
  const std::string serviceHost = Env("YT_SERVICE_HOST");
  ASSERT_FALSE(serviceHost.empty()) << "run through with_service.sh";
  const std::string sample = ReadAll(WinePath(Env("YT_SAMPLE_VIDEO")));
  ASSERT_GT(sample.size(), 10000u);

  ScratchFolder folder;
  const std::string target = folder.File("clip.mp4");
  const std::string old = "the user's own file, which no failure may touch";
  HANDLE holder = INVALID_HANDLE_VALUE;
  if (c.before != Before::Nothing) WriteAll(target, old);
  if (c.before == Before::OldFileHeldOpen) {
    // Another program reading the file, as a player would: it shares reading
    // only, so the file can be neither replaced nor deleted meanwhile.
    holder = CreateFileW(Wide(target).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  }

  // The dialog's answer without the extension: the worker adds it.
  ScriptedHost host(c.cancel ? Text() : Text(folder.File("clip")));
  SharedText videoId;
  videoId.Set(c.videoId);
  SharedText savePath;
  const WorkerOutcome outcome = DownloadWorker(host, serviceHost, videoId, savePath);
  if (holder != INVALID_HANDLE_VALUE) CloseHandle(holder);

  EXPECT_EQ(outcome, c.outcome);
  EXPECT_EQ(host.dialogs, 1);
  EXPECT_FALSE(Exists(target + ".part")) << "the partial file stays behind";
  if (c.cancel) {
    EXPECT_TRUE(folder.Names().empty()) << folder.Names().front();
    EXPECT_TRUE(savePath.Get().empty());
    EXPECT_TRUE(host.opened.empty());
    return;
  }
  EXPECT_EQ(savePath.Get(), Text(target));
  if (c.sampleSaved) {
    const std::string saved = ReadAll(target);
    EXPECT_EQ(saved.size(), sample.size());
    EXPECT_TRUE(saved == sample) << "the saved file differs from the sample";
    ASSERT_EQ(host.opened.size(), 1u);
    EXPECT_EQ(host.opened[0], Text(target));
    ASSERT_FALSE(host.progress.empty());
    EXPECT_EQ(host.progress.back(), 0);  // the bar empties after a download
  } else {
    EXPECT_TRUE(host.opened.empty());
    if (c.before == Before::Nothing) {
      EXPECT_FALSE(Exists(target));
    } else {
      EXPECT_EQ(ReadAll(target), old);
    }
  }
}

// "gone" answers with an address on the service that is not found (404).
INSTANTIATE_TEST_SUITE_P(
    Cases, WindowsWorker,
    testing::Values(
        WorkerCase{"Sample", "q9JfxzGmj24", false, Before::Nothing, WorkerOutcome::Succeeded, true},
        WorkerCase{"SampleOverAnOldFile", "q9JfxzGmj24", false, Before::OldFile, WorkerOutcome::Succeeded, true},
        WorkerCase{"NotFoundOntoAnOldFile", "gone", false, Before::OldFile, WorkerOutcome::TransferFailed, false},
        WorkerCase{"NotFoundOntoNothing", "gone", false, Before::Nothing, WorkerOutcome::TransferFailed, false},
        WorkerCase{"SampleOntoAFileHeldOpen", "q9JfxzGmj24", false, Before::OldFileHeldOpen,
                   WorkerOutcome::TransferFailed, false},
        WorkerCase{"CancelledDialog", "q9JfxzGmj24", true, Before::Nothing, WorkerOutcome::Cancelled, false}),
    [](const testing::TestParamInfo<WorkerCase>& info) { return std::string(info.param.name); });

// The query itself through WinINet: the agent, no cache. The service logs
// each request's agent; the driver script checks the log after the run.
TEST(WindowsPageFetch, AsksTheServiceEveryTime) {
  const std::string serviceHost = Env("YT_SERVICE_HOST");
  ASSERT_FALSE(serviceHost.empty());
  ScriptedHost host{Text()};
  SharedText videoId;
  videoId.Set("q9JfxzGmj24");
  SharedText savePath;
  for (int i = 0; i < 2; ++i) EXPECT_EQ(DownloadWorker(host, serviceHost, videoId, savePath), WorkerOutcome::Cancelled);
}

}  // namespace
