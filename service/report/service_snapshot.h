#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "service/core/found_tools.h"
#include "service/core/ytdlp_output.h"
#include "service/report/job_history.h"
#include "service/toolchain/toolchain_status.h"

// What the service knows at one moment, as plain values: the banner and the
// status page are drawn from one of these, taken at each request.

// A conversion under way, or queued for its turn.
struct RunningJob {
  std::string id;
  std::int64_t startedAt = 0;           // seconds since the epoch (UTC)
  std::vector<StreamProgress> streams;  // every stream the job will fetch, once yt-dlp has said
  bool waiting = false;                 // queued behind the limit of parallel conversions
  bool fetchingTools = false;           // waiting for the first current yt-dlp the service fetches
};

struct ServiceSnapshot {
  bool starting = false;         // still looking for its tools
  bool conversionOn = false;     // false: the media folder only (--no-convert)
  bool videoPageIsSite = false;  // --video-page is the site's own address (not a local test site)
  ToolReport ffmpeg;
  ToolchainStatus toolchain;        // the yt-dlp and runtime in use, and the updates
  std::vector<RunningJob> running;  // oldest first
  std::vector<JobRecord> finished;  // oldest first, as JobHistory keeps them
  std::string cacheDir;             // empty: no cache
  std::uint64_t cacheBytes = 0;
  std::uint64_t cacheFiles = 0;
  std::string mediaDir;
};
