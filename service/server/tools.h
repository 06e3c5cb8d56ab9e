#pragma once

#include <string>
#include <vector>

#include "service/core/found_tools.h"

// Where the service looks for the programs it runs, from its command line.
struct ToolOptions {
  std::string ytDlp;      // empty: found on PATH
  std::string ffmpeg;     // empty: found on PATH
  std::string jsRuntime;  // empty: deno or node found on PATH
};

// Asks each program for its version, at start.
FoundTools FindTools(const ToolOptions& options);

// Whether a yt-dlp run as `command` bundles the challenge-solver scripts,
// from its own debug header.
bool AskBundlesSolver(const std::vector<std::string>& command);

// The start-up lines that say what was found.
std::vector<std::string> ToolReportLines(const FoundTools& tools);
