#include "service/report/banner_line.h"

#include <algorithm>

#include "service/report/failure_reason.h"

std::optional<int> WeightedPercent(const std::vector<StreamProgress>& streams) {
  if (streams.empty()) return std::nullopt;
  long double done = 0;
  long double total = 0;
  for (const auto& stream : streams) {
    if (!stream.totalBytes || *stream.totalBytes == 0) return std::nullopt;
    // An estimate can fall short of what arrives; one stream never counts for
    // more than its own size.
    done += std::min(stream.downloadedBytes, *stream.totalBytes);
    total += *stream.totalBytes;
  }
  return static_cast<int>(done * 100 / total);
}

std::string BannerLine(const ServiceSnapshot& s) {
  // The newest conversion that is fetching is the one the user most likely
  // just asked for.
  for (auto job = s.running.rbegin(); job != s.running.rend(); ++job) {
    if (job->waiting) continue;
    if (job->fetchingTools) return "Fetching a current yt-dlp for " + job->id + " ...";
    std::string line = "Converting " + job->id + " ...";
    if (const auto percent = WeightedPercent(job->streams)) line += " " + std::to_string(*percent) + " %";
    return line;
  }
  // All of them queued: still a conversion under way, with nothing to count yet.
  if (!s.running.empty()) return "Converting " + s.running.back().id + " ...";

  if (!s.finished.empty() && !s.finished.back().succeeded)
    return "Last download failed: " + std::string(FailureWords(s.finished.back().kind));

  if (!s.conversionOn) return "Ready: local files only (conversion off)";
  if (s.starting) return "Starting: looking for yt-dlp and ffmpeg ...";
  const ToolchainStatus& tools = s.toolchain;
  if (!tools.choice.ytDlp.found || (s.videoPageIsSite && !tools.fitForSite)) {
    if (!tools.updatesOn) return "Install a current yt-dlp: updates are off";
    if (tools.checking || tools.lastCheckAt == 0) return "Fetching a current yt-dlp ...";
    if (!tools.lastCheckOk) return "Install a current yt-dlp: the update failed";
  }
  if (!tools.choice.ytDlp.found) return "Ready: no yt-dlp yet";
  const ToolReport& runtime = tools.choice.runtime;
  const std::string runtimeText =
      runtime.found && !runtime.tooOld ? runtime.name + " " + runtime.version : "no JavaScript runtime";
  return "Ready: yt-dlp " + tools.choice.ytDlp.version + ", " + runtimeText;
}
