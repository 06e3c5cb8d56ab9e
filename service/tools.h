#pragma once

#include <string>
#include <vector>

// One program the service runs, as found at start.
struct ToolReport {
  bool found = false;
  std::string name;     // "yt-dlp", "ffmpeg", "deno", "node"
  std::string version;  // as the tool printed it ("YYYY.MM.DD" for yt-dlp), empty when it did not say
  std::string path;
  bool tooOld = false;  // too old for the site (yt-dlp before 2025.11.12, node before 22)
};

// The programs a conversion needs, as found at start. Whatever is missing or
// too old is said once in the log; the site itself needs a current yt-dlp
// with a JavaScript runtime, while local pages work with any.
struct FoundTools {
  ToolReport ytDlp;
  ToolReport ffmpeg;
  std::string ffprobePath;  // empty: not found
  ToolReport jsRuntime;     // deno first, else node; found == false: neither
  // What yt-dlp is told, by its version; empty while the runtime is unusable.
  std::vector<std::string> jsRuntimeArguments;
};

// `ytDlp` and `ffmpeg` as given on the command line, or empty to look on PATH.
FoundTools FindTools(const std::string& ytDlp, const std::string& ffmpeg);

// The start-up lines that say what was found, and what to do when the site
// cannot work with it.
std::vector<std::string> ToolReportLines(const FoundTools& tools);
