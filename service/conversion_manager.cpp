#include "service/conversion_manager.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "service/log_text.h"
#include "service/video_query.h"

namespace {

constexpr std::size_t REMEMBERED_FAILURES = 256;
// How long a file whose address went out, or that was just made, is kept
// from eviction: the program fetches it within seconds.
constexpr auto PROMISE_KEPT = std::chrono::minutes(10);
constexpr int STOP_GRACE_MS = 1000;

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// True when a file of the job folder has grown to the size limit set on the
// run's processes. A write beyond it fails, and yt-dlp may then report
// something else entirely ("fragment 2 not found").
bool ReachedSizeLimit(const std::string& dir, std::uint64_t limit) {
  if (limit == 0 || dir.empty()) return false;
  std::error_code failure;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir, failure)) {
    if (entry.is_regular_file(failure) && entry.file_size(failure) >= limit) return true;
  }
  return false;
}

}  // namespace

const char* JobOutcomeName(JobOutcome outcome) {
  switch (outcome) {
    case JobOutcome::Converted:
      return "converted";
    case JobOutcome::NoVideo:
      return "no-video";
    case JobOutcome::Failed:
      return "failed";
    case JobOutcome::TimedOut:
      return "timed-out";
    case JobOutcome::Stopped:
      return "stopped";
  }
  return "?";
}

struct ConversionManager::Job {
  ConversionManager* owner = nullptr;
  std::string id;
  std::uint64_t order = 0;  // of arrival
  std::chrono::system_clock::time_point startedWall = std::chrono::system_clock::now();
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  bool running = false;
  bool awaitingTools = false;  // holds a slot while the first yt-dlp is fetched
  bool ended = false;
  bool videoFound = false;
  bool timedOut = false;
  std::string dir;
  ChildProcess ytDlp;
  ChildProcess probe;
  std::vector<std::string> finalPaths;
  std::string lastError;
  std::string solverWarning;
  JobTools tools;
  int exitCode = -1;
  int signal = 0;  // the one that ended yt-dlp, if one did
  std::vector<FormatProgress> streams;
  std::string probeOutput;
  guint timeout = 0;
  std::map<Token, std::function<void(bool)>> answerWaiters;
  std::map<Token, std::function<void(FileState)>> fileWaiters;
};

ConversionManager::ConversionManager(ConversionSettings settings, Toolchain& toolchain, FileWork& files,
                                     std::unique_ptr<VideoCache> cache, std::function<void(const std::string&)> log)
    : settings_(std::move(settings)),
      toolchain_(toolchain),
      files_(files),
      cache_(std::move(cache)),
      log_(std::move(log)) {
  EvictToLimit();
}

void ConversionManager::Promise(const std::string& id) {
  const auto now = std::chrono::steady_clock::now();
  promised_[id] = now;
  for (auto it = promised_.begin(); it != promised_.end();)
    it = now - it->second > PROMISE_KEPT ? promised_.erase(it) : std::next(it);
}

bool ConversionManager::Protected(const std::string& id) const {
  if (serving_.count(id)) return true;
  const auto promised = promised_.find(id);
  return promised != promised_.end() && std::chrono::steady_clock::now() - promised->second <= PROMISE_KEPT;
}

void ConversionManager::EvictToLimit() {
  cache_->Evict(
      settings_.cacheSize, [this](const std::string& id) { return Protected(id); },
      [this](const std::string& path) { files_.Post([path] { VideoCache::RemoveTree(path); }); });
}

ConversionManager::~ConversionManager() {
  Shutdown();
  if (releaseSource_ != 0) g_source_remove(releaseSource_);
}

std::optional<bool> ConversionManager::Request(const std::string& id, std::function<void(bool)> answer, Token& token) {
  // Whatever the answer, it is this ID's address or nothing at all.
  Promise(id);
  if (cache_->Has(id)) return true;
  auto found = jobs_.find(id);
  if (found == jobs_.end()) {
    failures_.erase(id);
    auto job = std::make_unique<Job>();
    job->owner = this;
    job->id = id;
    job->order = nextOrder_++;
    found = jobs_.emplace(id, std::move(job)).first;
    waiting_.push_back(id);
    Pump();
    found = jobs_.find(id);
    if (found == jobs_.end()) return false;  // it could not even start
  }
  Job& job = *found->second;
  // Waiting behind --jobs or for the tools, there is nothing to learn soon:
  // the address now, so that the program shows its moving band.
  if (!job.running || job.awaitingTools || job.videoFound) return true;
  token = nextToken_++;
  job.answerWaiters.emplace(token, std::move(answer));
  return std::nullopt;
}

FileState ConversionManager::StateOf(const std::string& id) const {
  if (jobs_.count(id)) return FileState::Converting;
  if (cache_->Has(id)) return FileState::Cached;
  const auto failure = failures_.find(id);
  return failure == failures_.end() ? FileState::NotFound : failure->second;
}

bool ConversionManager::WaitForFile(const std::string& id, std::function<void(FileState)> done, Token& token) {
  const auto found = jobs_.find(id);
  if (found == jobs_.end()) return false;
  token = nextToken_++;
  found->second->fileWaiters.emplace(token, std::move(done));
  return true;
}

void ConversionManager::Withdraw(const std::string& id, Token token) {
  const auto found = jobs_.find(id);
  if (found == jobs_.end()) return;
  found->second->answerWaiters.erase(token);
  found->second->fileWaiters.erase(token);
}

std::string ConversionManager::BeginServe(const std::string& id) {
  serving_[id] += 1;
  cache_->MarkServed(id);
  return cache_->FileFor(id);
}

void ConversionManager::EndServe(const std::string& id) {
  const auto found = serving_.find(id);
  if (found != serving_.end() && --found->second == 0) serving_.erase(found);
}

std::vector<RunningJob> ConversionManager::Jobs() const {
  std::vector<const Job*> ordered;
  for (const auto& [id, job] : jobs_) ordered.push_back(job.get());
  std::sort(ordered.begin(), ordered.end(), [](const Job* a, const Job* b) { return a->order < b->order; });
  std::vector<RunningJob> jobs;
  for (const Job* job : ordered) {
    RunningJob running{
        job->id, std::chrono::system_clock::to_time_t(job->startedWall), {}, !job->running, job->awaitingTools};
    for (const auto& stream : job->streams) running.streams.push_back(stream.progress);
    jobs.push_back(std::move(running));
  }
  return jobs;
}

void ConversionManager::Pump() {
  while (running_ < settings_.jobs && !waiting_.empty()) {
    const std::string id = waiting_.front();
    waiting_.pop_front();
    const auto found = jobs_.find(id);
    if (found != jobs_.end()) Launch(*found->second);
  }
}

void ConversionManager::Launch(Job& job) {
  job.running = true;
  running_ += 1;
  job.started = std::chrono::steady_clock::now();
  job.startedWall = std::chrono::system_clock::now();
  // The time limit runs from here, also while the job waits for its tools.
  job.timeout = g_timeout_add_seconds(settings_.jobTimeoutSeconds, OnTimeout, &job);
  if (toolchain_.FirstFetchPending()) {
    // What the system has cannot convert from the site, and a current
    // yt-dlp is on its way: better to wait for it than to fail with the old.
    job.awaitingTools = true;
    toolchain_.WhenCheckEnds([this] { ResumeJobsWaitingForTools(); });
    return;
  }
  Run(job);
}

void ConversionManager::ResumeJobsWaitingForTools() {
  std::vector<std::string> ids;
  for (const auto& [id, job] : jobs_)
    if (job->awaitingTools) ids.push_back(id);
  for (const auto& id : ids) {
    const auto found = jobs_.find(id);
    if (found == jobs_.end() || !found->second->awaitingTools) continue;
    found->second->awaitingTools = false;
    Run(*found->second);
  }
}

void ConversionManager::Run(Job& job) {
  job.tools = toolchain_.ForJob();
  if (!job.tools.choice.ytDlp.found) {
    Finish(job, JobOutcome::Failed, "no yt-dlp to convert with (see the status page)", FailureKind::kToolsTooOld);
    return;
  }
  job.dir = cache_->NewJobDir(job.id);
  if (job.dir.empty()) {
    Finish(job, JobOutcome::Failed, "cannot make a job folder in " + cache_->dir());
    return;
  }
  ConversionCommand command;
  command.ytDlp = job.tools.choice.ytDlpCommand;
  command.ffmpeg = toolchain_.System().ffmpeg.path;
  command.pageUrl = VideoPageFor(settings_.videoPage, job.id);
  command.jobDir = job.dir;
  command.socketTimeoutSeconds = settings_.socketTimeoutSeconds;
  command.maxFileSize = settings_.maxFileSize;
  command.cacheDir = cache_->dir() + "/yt-dlp";
  command.jsRuntimeArguments = job.tools.setup.runtimeArguments;
  ChildProcess::Handlers handlers;
  handlers.stdoutLine = [this, &job](std::string_view line) { OnStdout(job, line); };
  handlers.stderrLine = [&job](std::string_view line) {
    if (IsErrorLine(line)) job.lastError = std::string(line.substr(0, 2000));
    if (IsSolverWarningLine(line)) job.solverWarning = std::string(line.substr(0, 2000));
  };
  handlers.exited = [this, &job](int status) { OnExit(job, status); };
  std::string error;
  // The size limit holds for every file the run writes, whether or not
  // yt-dlp learns the size beforehand.
  if (!job.ytDlp.Start(ConversionArguments(command), job.dir, settings_.maxFileSize, std::move(handlers), error,
                       job.tools.setup.environment)) {
    Finish(job, JobOutcome::Failed, "cannot start yt-dlp: " + error);
    return;
  }
}

void ConversionManager::OnStdout(Job& job, std::string_view line) {
  if (auto progress = ParseProgressLine(line)) {
    const auto known = std::find_if(job.streams.begin(), job.streams.end(), [&](const FormatProgress& stream) {
      return stream.formatId == progress->formatId;
    });
    // A size the site told before the download is kept until yt-dlp knows one.
    if (known == job.streams.end()) {
      job.streams.push_back(std::move(*progress));
    } else {
      known->progress.downloadedBytes = progress->progress.downloadedBytes;
      if (progress->progress.totalBytes) known->progress.totalBytes = progress->progress.totalBytes;
    }
  } else if (auto path = ParseFinalPathLine(line)) {
    job.finalPaths.push_back(std::move(*path));
  } else if (IsVideoFoundLine(line) && !job.videoFound) {
    job.videoFound = true;
    // Every stream the run will fetch, so that the progress counts the ones
    // not started yet.
    job.streams = PlannedStreams(line);
    auto waiters = std::move(job.answerWaiters);
    job.answerWaiters.clear();
    for (auto& [token, answer] : waiters) answer(true);
  }
}

gboolean ConversionManager::OnTimeout(gpointer data) {
  auto& job = *static_cast<Job*>(data);
  job.timeout = 0;
  job.timedOut = true;
  if (job.awaitingTools) {
    // No run to end: nothing else will finish it.
    job.owner->Finish(job, JobOutcome::TimedOut,
                      "no result within " + std::to_string(job.owner->settings_.jobTimeoutSeconds) + " s",
                      FailureKind::kTimeout);
    return G_SOURCE_REMOVE;
  }
  // The run's end comes through its exit handler as usual.
  job.ytDlp.SignalGroup(SIGKILL);
  job.probe.SignalGroup(SIGKILL);
  return G_SOURCE_REMOVE;
}

void ConversionManager::OnExit(Job& job, int waitStatus) {
  job.exitCode = ExitCodeOf(waitStatus);
  if (WIFSIGNALED(waitStatus)) job.signal = WTERMSIG(waitStatus);
  // Whatever yt-dlp started and left behind goes with it.
  job.ytDlp.SignalGroup(SIGKILL);
  if (job.timedOut) {
    Finish(job, JobOutcome::TimedOut, "no result within " + std::to_string(settings_.jobTimeoutSeconds) + " s",
           FailureKind::kTimeout);
    return;
  }
  if (job.exitCode != 0) {
    Finish(job, job.videoFound ? JobOutcome::Failed : JobOutcome::NoVideo);
    return;
  }
  // Exit code 0 alone is no success: a file over --max-filesize is skipped
  // without an error.
  if (job.finalPaths.empty()) {
    if (job.videoFound)
      Finish(job, JobOutcome::Failed, "no file written (over --max-filesize?)", FailureKind::kDiskFull);
    else
      Finish(job, JobOutcome::NoVideo, "yt-dlp ended without finding a video", FailureKind::kNoVideo);
    return;
  }
  if (job.finalPaths.size() != 1) {
    Finish(job, job.videoFound ? JobOutcome::Failed : JobOutcome::NoVideo, "more than one file written");
    return;
  }
  Check(job);
}

// ffprobe must read the file as an MP4 with a video stream before anyone
// gets it.
void ConversionManager::Check(Job& job) {
  const std::string& file = job.finalPaths.front();
  // Exactly the name the run was told to write, as a plain file: a link
  // could point anywhere.
  struct stat info {};
  if (file != job.dir + "/video.mp4" || lstat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    Finish(job, JobOutcome::Failed, "the file yt-dlp named is not an MP4 in its job folder");
    return;
  }
  const std::string& ffprobe = toolchain_.System().ffprobePath;
  if (ffprobe.empty()) {
    Finish(job, JobOutcome::Failed, "no ffprobe to check the file with");
    return;
  }
  const std::vector<std::string> argv = {ffprobe,
                                         "-v",
                                         "error",
                                         "-show_entries",
                                         "format=format_name:stream=codec_type",
                                         "-of",
                                         "default=noprint_wrappers=1",
                                         "--",
                                         file};
  ChildProcess::Handlers handlers;
  handlers.stdoutLine = [&job](std::string_view line) {
    if (job.probeOutput.size() < 4096) job.probeOutput.append(line).append("\n");
  };
  handlers.exited = [this, &job](int status) {
    const bool mp4 = job.probeOutput.find("format_name=mov,mp4") != std::string::npos;
    const bool video = job.probeOutput.find("codec_type=video") != std::string::npos;
    if (job.timedOut) {
      Finish(job, JobOutcome::TimedOut, "no result within " + std::to_string(settings_.jobTimeoutSeconds) + " s",
             FailureKind::kTimeout);
    } else if (ExitCodeOf(status) != 0 || !mp4 || !video) {
      Finish(job, JobOutcome::Failed, "ffprobe does not read the result as an MP4 with video");
    } else if (!cache_->Adopt(job.finalPaths.front(), job.id)) {
      Finish(job, JobOutcome::Failed, "cannot move the result into the cache");
    } else {
      Finish(job, JobOutcome::Converted);
    }
  };
  std::string error;
  if (!job.probe.Start(argv, job.dir, 0, std::move(handlers), error))
    Finish(job, JobOutcome::Failed, "cannot start ffprobe: " + error);
}

void ConversionManager::RememberFailure(const std::string& id, FileState state) {
  if (!failures_.count(id)) failureOrder_.push_back(id);
  failures_[id] = state;
  while (failureOrder_.size() > REMEMBERED_FAILURES) {
    failures_.erase(failureOrder_.front());
    failureOrder_.pop_front();
  }
}

void ConversionManager::Finish(Job& job, JobOutcome outcome, std::string reason, std::optional<FailureKind> kind) {
  if (job.ended) return;
  job.ended = true;
  if (job.timeout != 0) g_source_remove(job.timeout);
  job.timeout = 0;
  job.ytDlp.SignalGroup(SIGKILL);
  job.probe.SignalGroup(SIGKILL);
  if (!kind && outcome != JobOutcome::Converted && ReachedSizeLimit(job.dir, settings_.maxFileSize))
    kind = FailureKind::kDiskFull;
  // Its streams may be gigabytes: deleted off the loop.
  if (!job.dir.empty()) files_.Post([dir = job.dir] { VideoCache::RemoveTree(dir); });
  if (job.running) running_ -= 1;

  const double seconds = job.running ? SecondsSince(job.started) : 0.0;
  const std::string errorLine = job.lastError.empty() ? reason : job.lastError;
  char timing[32];
  std::snprintf(timing, sizeof timing, "%.1f", seconds);
  std::string line = "job " + job.id + " " + JobOutcomeName(outcome) + " in " + timing + " s, yt-dlp exit " +
                     std::to_string(job.exitCode);
  if (outcome == JobOutcome::Converted) {
    struct stat info {};
    if (stat(cache_->FileFor(job.id).c_str(), &info) == 0) line += ", " + std::to_string(info.st_size) + " bytes";
  } else if (!errorLine.empty()) {
    line += ": " + LogSafe(errorLine, 300);
  }
  const std::string toolsUsed = job.tools.choice.ytDlp.found ? DescribeChoice(job.tools.choice) : "";
  if (!toolsUsed.empty()) line += " [" + toolsUsed + "]";
  if (!job.solverWarning.empty()) line += " (" + LogSafe(job.solverWarning, 300) + ")";
  log_(line);

  const FileState state = outcome == JobOutcome::Converted ? FileState::Cached
                          : outcome == JobOutcome::NoVideo ? FileState::NotFound
                                                           : FileState::Failed;
  if (state != FileState::Cached) RememberFailure(job.id, state);
  if (!kind && outcome != JobOutcome::Converted)
    kind = ClassifyFailure(job.signal != 0 ? -job.signal : job.exitCode, errorLine);
  const JobEnd end{job.id,    job.startedWall,   outcome,  seconds, job.exitCode, kind.value_or(FailureKind::kOther),
                   errorLine, job.solverWarning, toolsUsed};

  // From here the job is gone for every new request.
  auto owned = std::move(jobs_[job.id]);
  jobs_.erase(job.id);
  auto answers = std::move(job.answerWaiters);
  auto files = std::move(job.fileWaiters);
  finished_.push_back(std::move(owned));
  if (releaseSource_ == 0) releaseSource_ = g_idle_add(ReleaseFinished, this);

  for (auto& [token, answer] : answers) answer(state == FileState::Cached);
  for (auto& [token, done] : files) done(state);
  if (endHook_) endHook_(end);
  if (outcome != JobOutcome::Converted && outcome != JobOutcome::Stopped) toolchain_.JobFailed(end.kind);
  if (state == FileState::Cached) {
    // The new file is someone's answer: never the one that makes room.
    Promise(end.id);
    EvictToLimit();
  }
  Pump();
}

gboolean ConversionManager::ReleaseFinished(gpointer data) {
  auto* self = static_cast<ConversionManager*>(data);
  self->releaseSource_ = 0;
  self->finished_.clear();
  // Their tools are let go: a release replaced meanwhile can go now.
  self->toolchain_.Prune();
  return G_SOURCE_REMOVE;
}

void ConversionManager::Shutdown() {
  // Every run is told at once and given one grace period together.
  for (auto& [id, job] : jobs_) {
    job->ytDlp.BeginStop();
    job->probe.BeginStop();
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(STOP_GRACE_MS);
  const auto allReaped = [this] {
    bool all = true;
    for (auto& [id, job] : jobs_) all = job->ytDlp.Reaped() && job->probe.Reaped() && all;
    return all;
  };
  while (!allReaped() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::vector<JobEnd> ends;
  for (auto& [id, job] : jobs_) {
    if (job->timeout != 0) g_source_remove(job->timeout);
    job->timeout = 0;
    job->ytDlp.FinishStop();
    job->probe.FinishStop();
    if (!job->dir.empty()) VideoCache::RemoveTree(job->dir);
    log_("job " + id + " stopped: the service is ending");
    const double seconds = job->running ? SecondsSince(job->started) : 0.0;
    ends.push_back(JobEnd{id, job->startedWall, JobOutcome::Stopped, seconds, job->exitCode, FailureKind::kStopped,
                          job->lastError.empty() ? "the service ended before the conversion did" : job->lastError,
                          job->solverWarning, DescribeChoice(job->tools.choice)});
    // Whoever still waits is let go, so that nothing stays held.
    auto answers = std::move(job->answerWaiters);
    auto files = std::move(job->fileWaiters);
    for (auto& [token, answer] : answers) answer(false);
    for (auto& [token, done] : files) done(FileState::Failed);
  }
  jobs_.clear();
  waiting_.clear();
  running_ = 0;
  if (endHook_)
    for (const auto& end : ends) endHook_(end);
}
