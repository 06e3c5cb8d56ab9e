/*
 * Keeps finished MP4s in a cache folder as ID.mp4 and gives each conversion a scratch folder under
 * jobs/. Open takes an exclusive flock on .lock and holds the descriptor until destruction, so a
 * second service cannot open the same folder; it also clears jobs/, because anything left there
 * came from a killed run. Converted files enter through Adopt's rename, MarkServed refreshes their
 * modification time, and Evict removes the oldest-stamped files beyond a byte limit.
 */
#include "service/server/video_cache.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "service/core/video_query.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* JOBS = "/jobs";

// The ID of a cache entry name "ID.mp4", or nothing for other names.
std::optional<std::string> IdOfEntry(const fs::path& path) {
  if (path.extension() != ".mp4") return std::nullopt;
  const std::string stem = path.stem().string();
  if (!IsSiteVideoId(stem)) return std::nullopt;
  return stem;
}

}  // namespace

std::unique_ptr<VideoCache> VideoCache::Open(const std::string& dir, std::string& error) {
  std::error_code failure;
  fs::create_directories(dir + JOBS, failure);
  if (failure) {
    error = "cannot make the cache folder " + dir + JOBS + ": " + failure.message();
    return nullptr;
  }
  const std::string lockPath = dir + "/.lock";
  const int fd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = "cannot open " + lockPath;
    return nullptr;
  }
  // LOCK_NB makes a held lock fail at once instead of waiting for the other service to let go.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    error = "the cache folder " + dir + " is in use by another yt-local-service (use --cache=DIR for another one)";
    return nullptr;
  }
  std::unique_ptr<VideoCache> cache(new VideoCache(dir, fd));
  // What a run that was killed left behind: never served, never finished.
  for (const auto& entry : fs::directory_iterator(dir + JOBS, failure)) RemoveTree(entry.path().string());
  return cache;
}

VideoCache::~VideoCache() { close(lockFd_); }

bool VideoCache::Has(const std::string& id) const {
  struct stat info {};
  return IsSiteVideoId(id) && stat(FileFor(id).c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

void VideoCache::MarkServed(const std::string& id) const {
  // UTIME_NOW in both entries sets the access and modification times to now; Evict orders files by
  // the modification time.
  const timespec now[2] = {{0, UTIME_NOW}, {0, UTIME_NOW}};
  utimensat(AT_FDCWD, FileFor(id).c_str(), now, 0);
}

std::string VideoCache::NewJobDir(const std::string& id) const {
  // The folder may have been deleted under the running service.
  g_mkdir_with_parents((dir_ + JOBS).c_str(), 0700);
  std::string pattern = dir_ + JOBS + "/" + id + "-XXXXXX";
  // mkdtemp replaces the six Xs in place with a unique suffix and creates the folder with mode
  // 0700.
  if (mkdtemp(pattern.data()) == nullptr) return "";
  return pattern;
}

void VideoCache::RemoveTree(const std::string& path) {
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

bool VideoCache::Adopt(const std::string& file, const std::string& id) const {
  // rename moves the file in one step, so no half-written ID.mp4 is ever visible; it fails across
  // file systems, which job folders under the cache folder avoid.
  if (!IsSiteVideoId(id) || std::rename(file.c_str(), FileFor(id).c_str()) != 0) return false;
  MarkServed(id);
  return true;
}

CacheUsage VideoCache::Finished() const {
  CacheUsage usage;
  std::error_code failure;
  for (const auto& entry : fs::directory_iterator(dir_, failure)) {
    if (!IdOfEntry(entry.path()) || !entry.is_regular_file(failure)) continue;
    usage.bytes += entry.file_size(failure);
    usage.files += 1;
  }
  return usage;
}

void VideoCache::Evict(std::uint64_t limit, const std::function<bool(const std::string&)>& inUse,
                       const std::function<void(const std::string&)>& discard) const {
  struct Entry {
    std::string id;
    std::uint64_t bytes;
    timespec served;
  };
  std::vector<Entry> entries;
  std::uint64_t total = 0;
  std::error_code failure;
  for (const auto& entry : fs::directory_iterator(dir_, failure)) {
    const auto id = IdOfEntry(entry.path());
    struct stat info {};
    if (!id || stat(entry.path().c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    entries.push_back({*id, static_cast<std::uint64_t>(info.st_size), info.st_mtim});
    total += static_cast<std::uint64_t>(info.st_size);
  }
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return a.served.tv_sec != b.served.tv_sec ? a.served.tv_sec < b.served.tv_sec : a.served.tv_nsec < b.served.tv_nsec;
  });
  // Oldest first: with a limit of 100 MB and files A 60 MB (oldest), B 50 MB and C 30 MB, the
  // total of 140 drops to 80 once A goes, and the loop stops; if A is in use, B goes instead,
  // leaving 90.
  for (const auto& entry : entries) {
    if (total <= limit) break;
    if (inUse(entry.id)) continue;
    // Gone from the cache at once; the deletion itself may take a while.
    std::string doomed = dir_ + JOBS + "/.evicted-" + entry.id + "-XXXXXX";
    // The placeholder reserves a unique name in jobs/, which the rename then replaces; one left
    // behind there is cleared by the next Open.
    const int held = mkstemp(doomed.data());
    if (held < 0) continue;
    close(held);
    if (std::rename(FileFor(entry.id).c_str(), doomed.c_str()) != 0) {
      unlink(doomed.c_str());
      continue;
    }
    total -= entry.bytes;
    discard(doomed);
  }
}
