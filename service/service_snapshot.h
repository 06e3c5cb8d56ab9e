#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "service/job_history.h"

// What the service knows at one moment, as plain values: the banner and the
// status page are drawn from one of these, taken at each request.

// One stream of a running conversion (a video and an audio stream, or one
// progressive file).
struct StreamProgress {
  std::uint64_t downloadedBytes = 0;
  std::optional<std::uint64_t> totalBytes;  // yt-dlp's total, else its estimate, else unknown
};

struct RunningJob {
  std::string id;
  std::int64_t startedAt = 0;           // seconds since the epoch (UTC)
  std::vector<StreamProgress> streams;  // every stream the job will fetch, known ones first
  bool waiting = false;                 // queued behind the limit of parallel conversions
};

// A tool the service runs, as found at start.
struct ToolReport {
  bool found = false;
  std::string name;     // "yt-dlp", "ffmpeg", "deno", "node"
  std::string version;  // as the tool printed it
  std::string path;
  bool tooOld = false;  // too old for the site (yt-dlp before 2025.11.12, node before 22)
};

struct ServiceSnapshot {
  bool conversionOn = false;     // false: the media folder only (--no-convert, or no converter yet)
  bool videoPageIsSite = false;  // --video-page is the site's own address (not a local test site)
  ToolReport ytDlp;
  ToolReport ffmpeg;
  ToolReport jsRuntime;             // found == false: no JavaScript runtime
  std::vector<RunningJob> running;  // oldest first
  std::vector<JobRecord> finished;  // oldest first, as JobHistory keeps them
  std::string cacheDir;             // empty: no cache
  std::uint64_t cacheBytes = 0;
  std::uint64_t cacheFiles = 0;
  std::string mediaDir;
};
