// One job's pipeline: yt-dlp's run and its lines, the time limit, the
// ffprobe check, adopting the file into the cache, and the job's end.

#include "service/server/conversion_job.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "service/core/log_text.h"
#include "service/core/video_query.h"

namespace {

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
