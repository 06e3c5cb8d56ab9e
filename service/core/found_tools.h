#pragma once

#include <string>

// One program the service runs, as found at start.
struct ToolReport {
  bool found = false;
  std::string name;     // "yt-dlp", "ffmpeg", "deno", "node"
  std::string version;  // as the tool printed it ("YYYY.MM.DD" for yt-dlp), empty when it did not say
  std::string path;
  bool tooOld = false;  // too old for the site (yt-dlp before 2025.11.12, deno before 2.3.0, node before 22)
};

// The programs of the system, or given on the command line, as found at
// start. The service may add yt-dlp and deno releases of its own
// (toolchain/); these are what it has without them.
struct FoundTools {
  ToolReport ytDlp;                 // --yt-dlp, else the one on PATH
  bool ytDlpGiven = false;          // --yt-dlp: used as it stands, never replaced
  bool ytDlpBundlesSolver = false;  // its own debug header names the bundled challenge-solver scripts
  ToolReport ffmpeg;
  std::string ffprobePath;  // empty: not found
  ToolReport runtimeGiven;  // --js-runtime (deno or node, by what it says of itself); found == false: not given
  ToolReport deno;          // on PATH
  ToolReport node;          // on PATH
};
