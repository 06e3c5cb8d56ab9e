#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

// File work that may block for long (deleting gigabytes, syncing a file to
// disk) done on a thread of its own, in order, so that the main loop keeps
// answering. Whatever was posted is done before the destructor returns.
class FileWork {
 public:
  FileWork();
  ~FileWork();
  FileWork(const FileWork&) = delete;
  FileWork& operator=(const FileWork&) = delete;

  void Post(std::function<void()> work);
  // Returns once everything posted so far is done.
  void Flush();

 private:
  void Run();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> queue_;
  bool busy_ = false;
  bool stopping_ = false;
  std::thread thread_;  // last: it starts once the rest is set up
};
