#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

struct CacheUsage {
  std::uint64_t bytes = 0;
  std::uint64_t files = 0;
};

// The service's cache folder: finished MP4s as ID.mp4, a private folder per
// running conversion under jobs/, and a lock that keeps a second service off
// the same folder. A file's modification time is the time it was last
// served, so the order of eviction survives restarts.
class VideoCache {
 public:
  // Creates the folder, takes the lock and removes job folders left by an
  // earlier run. Nothing with `error` set when the folder cannot be used or
  // another service holds it.
  static std::unique_ptr<VideoCache> Open(const std::string& dir, std::string& error);
  ~VideoCache();
  VideoCache(const VideoCache&) = delete;
  VideoCache& operator=(const VideoCache&) = delete;

  const std::string& dir() const { return dir_; }
  std::string FileFor(const std::string& id) const { return dir_ + "/" + id + ".mp4"; }
  bool Has(const std::string& id) const;
  // Stamps the file as served now.
  void MarkServed(const std::string& id) const;

  // A fresh private folder for a conversion of `id`; empty on failure.
  std::string NewJobDir(const std::string& id) const;
  static void RemoveTree(const std::string& path);
  // Moves a finished file into the cache under `id`; false on failure.
  bool Adopt(const std::string& file, const std::string& id) const;

  CacheUsage Finished() const;
  // Removes the least recently served files until the finished ones fit
  // `limit`, never one for which `inUse` says yes (those may leave the
  // total above it for a while). Running conversions are bounded apart, by
  // the file-size limit of each.
  // Each file that goes is first renamed out of the way (at once), then
  // handed to `discard`, which deletes it, perhaps later elsewhere.
  void Evict(std::uint64_t limit, const std::function<bool(const std::string&)>& inUse,
             const std::function<void(const std::string&)>& discard) const;

 private:
  VideoCache(std::string dir, int lockFd) : dir_(std::move(dir)), lockFd_(lockFd) {}
  std::string dir_;
  int lockFd_;
};
