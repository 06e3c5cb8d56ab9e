#pragma once

#include <string>
#include <vector>

// The programs a conversion needs, as found at start. Whatever is missing or
// too old is said once in the log; the site itself needs a current yt-dlp
// with a JavaScript runtime, while local pages work with any.
struct ToolReport {
  std::string ytDlpPath;     // empty: not found
  std::string ytDlpVersion;  // "YYYY.MM.DD", empty when it did not say
  bool ytDlpTooOld = false;  // older than the release the site needs
  std::string ffmpegPath;
  std::string ffmpegVersion;
  std::string ffprobePath;
  std::string jsRuntimeName;  // "deno" or "node"; empty: none usable
  std::string jsRuntimePath;
  std::string jsRuntimeVersion;
  std::string unusableRuntime;                  // e.g. "node 20.1.0 at /usr/bin/node (needs 22)"
  std::vector<std::string> jsRuntimeArguments;  // what yt-dlp is told, by its version
};

// `ytDlp` and `ffmpeg` as given on the command line, or empty to look on PATH.
ToolReport FindTools(const std::string& ytDlp, const std::string& ffmpeg);

// The start-up lines that say what was found, and what to do when the site
// cannot work with it.
std::vector<std::string> ToolReportLines(const ToolReport& report);
