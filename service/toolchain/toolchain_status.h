#pragma once

#include <cstdint>
#include <string>

#include "service/toolchain/tool_choice.h"

// How the toolchain stands, for the status page and the banner.
struct ToolchainStatus {
  ToolChoice choice;
  bool fitForSite = false;
  bool updatesOn = false;
  std::string updatesOff;  // the reason, when off
  std::string releaseSite;
  bool checking = false;
  bool fetchingFirst = false;    // a job waits for the first yt-dlp
  std::int64_t lastCheckAt = 0;  // 0: never
  bool lastCheckOk = true;
  std::string lastCheckResult;
  std::int64_t nextCheckAt = 0;  // 0: none planned
  std::string toolsDir;
  std::uint64_t toolsBytes = 0;
};
