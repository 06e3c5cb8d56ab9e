/*
 * Runs posted jobs one at a time, in posting order, on its own thread; a single mutex and
 * condition variable cover the queue, the busy flag, Flush and shutdown.
 */
#include "service/server/file_work.h"

FileWork::FileWork() : thread_([this] { Run(); }) {}

FileWork::~FileWork() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void FileWork::Post(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(work));
  }
  changed_.notify_all();
}

void FileWork::Flush() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return queue_.empty() && !busy_; });
}

void FileWork::Run() {
  std::unique_lock lock(mutex_);
  while (true) {
    changed_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopping, and nothing left to do
    auto work = std::move(queue_.front());
    queue_.pop_front();
    busy_ = true;
    // The lock is released while the job runs so that Post and Flush are not held up, and busy_
    // keeps Flush waiting until the job ends.
    lock.unlock();
    work();
    lock.lock();
    busy_ = false;
    changed_.notify_all();
  }
}
