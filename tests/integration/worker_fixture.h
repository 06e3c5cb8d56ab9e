#pragma once

// The one fixture of the worker tests (the road of a download, a hostile
// service or disk, typed input, downloads side by side): a download worker run
// against the fault-injecting test server on 127.0.0.1, with a recording
// stand-in for the window, and the checks of what the user keeps.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "download/download_worker.h"
#include "tests/support/test_files.h"
#include "tests/support/test_http_server.h"

// Outcomes by name in failure messages.
inline void PrintTo(WorkerOutcome outcome, std::ostream* os) {
  constexpr const char* kNames[] = {"Succeeded", "Cancelled", "NotStarted", "TransferFailed"};
  *os << kNames[static_cast<int>(outcome)];
}

class RecordingHost final : public WorkerHost {
 public:
  explicit RecordingHost(Text dialogAnswer) : dialogAnswer_(std::move(dialogAnswer)) {}

  Text ChooseSavePath() override { return dialogAnswer_; }
  void SetProgress(int32_t value) override {
    {
      std::lock_guard lock(mutex_);
      values_.push_back(value);
      auto [first, last] = gates_.equal_range(value);
      for (auto gate = first; gate != last; ++gate) gate->second.Open();
    }
    changed_.notify_all();
  }
  void OpenInPane(const Text& path) override {
    std::lock_guard lock(mutex_);
    panes_.push_back(path);
  }

  // Opens `gate` once the bar has been given `value`.
  void OpenWhenShown(int32_t value, testserver::Gate gate) {
    std::lock_guard lock(mutex_);
    gates_.emplace(value, std::move(gate));
  }
  // True once the bar has been given a value for which `shown` holds; false
  // after `limit`.
  bool WaitForProgress(const std::function<bool(int32_t)>& shown,
                       std::chrono::seconds limit = std::chrono::seconds(30)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] {
      for (int32_t value : values_)
        if (shown(value)) return true;
      return false;
    });
  }
  std::vector<int32_t> Values() const {
    std::lock_guard lock(mutex_);
    return values_;
  }
  std::vector<Text> Panes() const {
    std::lock_guard lock(mutex_);
    return panes_;
  }

 private:
  const Text dialogAnswer_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<int32_t> values_;
  std::vector<Text> panes_;
  std::multimap<int32_t, testserver::Gate> gates_;
};

constexpr char kUserBytes[] = "the user's own bytes, never to be lost";

// One worker on a thread of its own, as a press on "Download" starts it.
// `prepare` runs first on that thread (and so in the transfer thread it
// starts, which inherits the thread's properties).
class WorkerThread {
 public:
  WorkerThread(WorkerHost& host, Text serviceHost, const SharedText& videoId, SharedText& savePath,
               std::function<void()> prepare = {}) {
    std::packaged_task<WorkerOutcome()> task([&host, serviceHost, &videoId, &savePath, prepare] {
      if (prepare) prepare();
      return DownloadWorker(host, serviceHost, videoId, savePath);
    });
    outcome_ = task.get_future();
    thread_ = std::thread(std::move(task));
  }
  ~WorkerThread() {
    if (thread_.joinable()) thread_.join();
  }
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;

  // The outcome, or nothing when the worker has not ended within `limit`.
  std::optional<WorkerOutcome> Wait(std::chrono::seconds limit) {
    if (outcome_.wait_for(limit) != std::future_status::ready) return std::nullopt;
    thread_.join();
    return outcome_.get();
  }

 private:
  std::future<WorkerOutcome> outcome_;
  std::thread thread_;
};

// Stops the server when it goes out of scope: declared after a WorkerThread,
// it ends every exchange before the worker is joined, so that a failed
// assertion cannot leave the test waiting for a stalled transfer.
struct StopFirst {
  std::unique_ptr<testserver::TestHttpServer>& server;
  ~StopFirst() { server.reset(); }
};

class WorkerFixture : public ::testing::Test {
 protected:
  WorkerFixture() { videoId_.Set("q9JfxzGmj24"); }

  Text ServiceHost() const { return Text("127.0.0.1:" + std::to_string(server_->Port())); }
  std::string Url(const std::string& path) const { return server_->Url(path); }

  // The service answers every query with `answer` as its body.
  void ServiceAnswers(std::string answer) {
    server_->Route("/vd/vd.php", testserver::answers::Reply(200, std::move(answer)));
  }

  // The service answers with the address of `path` on the same server.
  void ServeAddress(const std::string& path) { ServiceAnswers(server_->Url(path)); }

  // Runs one worker to its end within `limit`. On a timeout the server is
  // stopped, which ends every exchange, so that the worker can be joined and
  // the test fails instead of hanging.
  std::optional<WorkerOutcome> RunWorker(RecordingHost& host, std::chrono::seconds limit = std::chrono::seconds(60),
                                         std::function<void()> prepare = {}) {
    WorkerThread worker(host, ServiceHost(), videoId_, savePath_, std::move(prepare));
    std::optional<WorkerOutcome> outcome = worker.Wait(limit);
    if (!outcome) server_.reset();
    return outcome;
  }

  // A file the user already has under the name the download will use.
  std::filesystem::path ExistingTarget(const std::string& name = "video.mp4") const {
    const std::filesystem::path path = dir_.path() / name;
    testfiles::WriteFile(path, kUserBytes);
    return path;
  }

  // What the user keeps after a download that failed: the file of the
  // target's name as it was (or still absent), and no ".part" anywhere.
  static void ExpectNothingLost(const std::filesystem::path& target, bool existed) {
    if (existed) {
      EXPECT_TRUE(testfiles::ReadFile(target) == kUserBytes) << target << " was changed";
    } else {
      EXPECT_FALSE(std::filesystem::exists(target)) << target << " appeared although the download failed";
    }
    ExpectNoPartFiles(target.parent_path());
  }

  // The names in the scratch folder.
  std::vector<std::filesystem::path> FilesInDir() const {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) files.push_back(entry.path().filename());
    return files;
  }

  static void ExpectNoPartFiles(const std::filesystem::path& folder) {
    std::error_code ignored;
    if (!std::filesystem::exists(folder, ignored)) return;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
      EXPECT_NE(entry.path().extension(), ".part") << entry.path() << " was left behind";
  }

  std::unique_ptr<testserver::TestHttpServer> server_ = std::make_unique<testserver::TestHttpServer>();
  testfiles::ScratchDir dir_;
  SharedText videoId_;
  SharedText savePath_;
};
