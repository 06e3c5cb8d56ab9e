#pragma once

#include <optional>
#include <string>
#include <vector>

#include "service/report/service_snapshot.h"

// The one line the banner shows, the first that applies:
//   a job waits for tools     "Fetching a current yt-dlp for ID ..."
//   a conversion running      "Converting ID ... 42 %" (no percentage while a size is unknown)
//   the last job failed       "Last download failed: <a few words>"
//   tools unfit for the site  "Fetching a current yt-dlp ..." while the service fetches one,
//                             else "Install a current yt-dlp: updates are off" or
//                             "... : the update failed"
//   else                      "Ready: yt-dlp <version>, <runtime>"
// A later successful job clears the failure line. Whether the tools fit the
// site is judged only when the video page is the site's own address: a local
// test site needs no runtime. A missing yt-dlp is judged always.
std::string BannerLine(const ServiceSnapshot& snapshot);

// The percentage of a running job, its streams weighted by their sizes;
// nothing while any stream's size is unknown or there is no stream.
std::optional<int> WeightedPercent(const std::vector<StreamProgress>& streams);
