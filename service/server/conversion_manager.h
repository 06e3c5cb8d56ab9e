#pragma once

#include <glib.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "service/core/ytdlp_output.h"
#include "service/report/failure_reason.h"
#include "service/report/service_snapshot.h"
#include "service/server/child_process.h"
#include "service/server/file_work.h"
#include "service/server/video_cache.h"
#include "service/toolchain/toolchain.h"

// How a conversion ended.
enum class JobOutcome {
  Converted,  // in the cache
  NoVideo,    // yt-dlp gave up before it found a video: no such video, or a page without one
  Failed,     // yt-dlp, ffmpeg, the network or the file-size limit failed after the video was found
  TimedOut,   // --job-timeout
  Stopped,    // the service ended first
};
const char* JobOutcomeName(JobOutcome outcome);

// Where the file of an ID stands, as its address answers.
enum class FileState {
  Cached,      // 200 with its length
  Converting,  // waiting or running: 200 without a length, the body once done
  NotFound,    // 404
  Failed,      // 502
};

// What the status and failure reporting read at the end of each job.
struct JobEnd {
  std::string id;
  std::chrono::system_clock::time_point started;
  JobOutcome outcome;
  double seconds;
  int ytDlpExitCode;        // -1 when it never ran to an end
  FailureKind kind;         // for a failure: why, in words a user acts on
  std::string errorLine;    // yt-dlp's last "ERROR:" line, or the service's own reason
  std::string warningLine;  // yt-dlp's last warning that the site's challenges went unsolved
  std::string tools;        // the yt-dlp and runtime it ran
};

struct ConversionSettings {
  std::string videoPage;  // "{id}" replaced by the ID
  unsigned jobs = 2;
  std::uint64_t cacheSize = 0;
  std::uint64_t maxFileSize = 0;
  unsigned jobTimeoutSeconds = 1800;
  unsigned socketTimeoutSeconds = 15;
};

// Every conversion of the service, on the main loop: one yt-dlp run per ID
// at a time (later requests join it), at most `jobs` at once, the rest in
// order of arrival. Finished files go into the cache, failed ones leave
// nothing. Callbacks are never called from inside the call that registers
// them unless that call says so.
class ConversionManager {
 public:
  using Token = std::uint64_t;

  // `toolchain` outlives the manager; each job takes its tools from it when
  // it starts.
  ConversionManager(ConversionSettings settings, Toolchain& toolchain, FileWork& files,
                    std::unique_ptr<VideoCache> cache, std::function<void(const std::string&)> log);
  ~ConversionManager();
  ConversionManager(const ConversionManager&) = delete;
  ConversionManager& operator=(const ConversionManager&) = delete;

  // What a query learns at once.
  struct QueryResult {
    enum class Kind {
      kAddress,  // the file's address now: cached, or its run is queued, waits for tools or found the video
      kNoVideo,  // nothing: the run could not even start
      kPending,  // `answer` comes once yt-dlp has found the video (true) or given up (false)
    };
    Kind kind;
    Token token = 0;  // kPending: withdraws the answer (Withdraw)
  };
  // The query: starts the conversion of `id` unless it is cached or under
  // way; `answer` is kept only when the result is kPending.
  QueryResult Request(const std::string& id, std::function<void(bool)> answer);
  // The file's address.
  FileState StateOf(const std::string& id) const;
  // Calls `done` with the final state once the conversion of `id` ends;
  // false when none is under way (nothing registered).
  bool WaitForFile(const std::string& id, std::function<void(FileState)> done, Token& token);
  void Withdraw(const std::string& id, Token token);

  // A cached file is being sent: stamped as served and kept from eviction
  // until EndServe.
  std::string BeginServe(const std::string& id);
  void EndServe(const std::string& id);

  // Kills every running conversion's process group and removes every job
  // folder; for the end of the service. Each job ends as stopped.
  void Shutdown();

  // For status reporting and for stopping when idle.
  bool Busy() const { return !jobs_.empty(); }
  // Running and queued conversions, in the order they were asked for.
  std::vector<RunningJob> Jobs() const;
  CacheUsage CacheContents() const { return cache_->Finished(); }
  const ConversionSettings& Settings() const { return settings_; }
  void SetJobEndHook(std::function<void(const JobEnd&)> hook) { endHook_ = std::move(hook); }

 private:
  struct Job;  // conversion_job.h
  // The queue (conversion_manager.cpp).
  void Pump();
  void Launch(Job& job);
  void ResumeJobsWaitingForTools();
  void RememberFailure(const std::string& id, FileState state);
  static gboolean ReleaseFinished(gpointer data);
  // One job's pipeline (conversion_job.cpp): yt-dlp, its lines, the time
  // limit, the ffprobe check and adopting the file, the end.
  void Run(Job& job);
  void OnStdout(Job& job, std::string_view line);
  void OnExit(Job& job, int waitStatus);
  void Check(Job& job);
  static gboolean OnTimeout(gpointer data);
  // `kind` for the failures the service itself knows the reason of;
  // otherwise yt-dlp's exit and error line tell it.
  void Finish(Job& job, JobOutcome outcome, std::string reason = {}, std::optional<FailureKind> kind = {});

  ConversionSettings settings_;
  Toolchain& toolchain_;
  FileWork& files_;
  std::unique_ptr<VideoCache> cache_;
  std::function<void(const std::string&)> log_;
  std::function<void(const JobEnd&)> endHook_;
  std::map<std::string, std::unique_ptr<Job>> jobs_;
  std::deque<std::string> waiting_;
  unsigned running_ = 0;
  Token nextToken_ = 1;
  std::uint64_t nextOrder_ = 0;
  std::map<std::string, FileState> failures_;
  std::deque<std::string> failureOrder_;
  std::map<std::string, unsigned> serving_;
  // When each ID's address was last handed out or its file made: a client
  // may be about to fetch it.
  std::map<std::string, std::chrono::steady_clock::time_point> promised_;
  void Promise(const std::string& id);
  bool Protected(const std::string& id) const;
  void EvictToLimit();
  // Jobs that ended, freed on the next idle turn (their child may be the
  // caller).
  std::vector<std::unique_ptr<Job>> finished_;
  guint releaseSource_ = 0;
};
