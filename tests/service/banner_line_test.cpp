// The banner's line: which state wins, and the weighted percentage.
#include "service/report/banner_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Tool builds a found tool at a fixed path. The third argument marks it too old, and the cases
// show what that does: a too-old runtime is left out of the Ready line, but a too-old yt-dlp is
// still named while the page is a local site.
ToolReport Tool(std::string name, std::string version, bool tooOld = false) {
  return ToolReport{true, std::move(name), std::move(version), "/usr/bin/x", tooOld};
}

// A converting service with Debian's yt-dlp and node, against a local site,
// updates on and the last check done.
ServiceSnapshot Ready() {
  ServiceSnapshot s;
  s.conversionOn = true;
  s.ffmpeg = Tool("ffmpeg", "5.1.8");
  s.toolchain.choice.ytDlp = Tool("yt-dlp", "2023.03.04", true);
  s.toolchain.choice.runtime = Tool("node", "22.1.0");
  s.toolchain.updatesOn = true;
  s.toolchain.lastCheckAt = 1765550000;
  return s;
}

// Only a failed record gets an error line. The kind defaults to kOther, which successes carry as
// well.
JobRecord Finished(bool succeeded, FailureKind kind = FailureKind::kOther) {
  return JobRecord{"abcdefghijk", 1765550000, succeeded, 2.0, kind, succeeded ? "" : "ERROR: x", "", ""};
}

// The streams hold bytes done and the expected size per stream. waiting marks a queued job, and
// fetchingTools marks one held until a current yt-dlp arrives.
RunningJob Running(std::string id, std::vector<StreamProgress> streams, bool waiting = false,
                   bool fetchingTools = false) {
  return RunningJob{std::move(id), 1765550000, std::move(streams), waiting, fetchingTools};
}

// Read together, the cases give the order of precedence: a job fetching tools, then a conversion,
// then the last failure, then the state of the tools, and Ready last.
TEST(BannerLine, TheFirstStateThatAppliesWins) {
  struct Case {
    std::string what;
    ServiceSnapshot snapshot;
    std::string line;
  };
  // Each case starts from Ready() and changes only the fields it tests, so the expected line shows
  // which field decides.
  std::vector<Case> cases;
  cases.push_back({"ready against a local site", Ready(), "Ready: yt-dlp 2023.03.04, node 22.1.0"});
  {
    auto s = Ready();
    // A too-old runtime leaves the line at Ready but names no runtime at all.
    s.toolchain.choice.runtime = Tool("node", "20.19.2", true);
    cases.push_back({"an unusable runtime is not named", s, "Ready: yt-dlp 2023.03.04, no JavaScript runtime"});
  }
  {
    // Unfit for the site: what the banner says depends on the updates.
    auto s = Ready();
    // With the page on the site and fitForSite not yet set true, the line leaves Ready, and what
    // it asks for depends on the update fields that follow.
    s.videoPageIsSite = true;
    s.toolchain.updatesOn = false;
    cases.push_back({"the site, updates off", s, "Install a current yt-dlp: updates are off"});
    s.toolchain.updatesOn = true;
    s.toolchain.checking = true;
    cases.push_back({"the site, a check under way", s, "Fetching a current yt-dlp ..."});
    s.toolchain.checking = false;
    // A lastCheckAt of 0 counts as no check yet. With updates on, it reads the same as a check
    // under way.
    s.toolchain.lastCheckAt = 0;
    cases.push_back({"the site, no check yet", s, "Fetching a current yt-dlp ..."});
    s.toolchain.lastCheckAt = 1765550000;
    s.toolchain.lastCheckOk = false;
    cases.push_back({"the site, the check failed", s, "Install a current yt-dlp: the update failed"});
    s.toolchain.fitForSite = true;
    s.toolchain.choice.ytDlp = Tool("yt-dlp", "2026.12.06");
    s.toolchain.choice.runtime = Tool("deno", "2.9.6");
    cases.push_back({"a failed check with current tools in use", s, "Ready: yt-dlp 2026.12.06, deno 2.9.6"});
  }
  {
    auto s = Ready();
    // An empty ToolReport means no yt-dlp was found, and even a local site then needs one.
    s.toolchain.choice.ytDlp = ToolReport{};
    s.toolchain.updatesOn = false;
    cases.push_back({"no yt-dlp even for a local site", s, "Install a current yt-dlp: updates are off"});
    s.toolchain.updatesOn = true;
    s.toolchain.checking = true;
    cases.push_back({"no yt-dlp while one is fetched", s, "Fetching a current yt-dlp ..."});
  }
  {
    auto s = Ready();
    // With conversion off, a missing yt-dlp does not matter.
    s.conversionOn = false;
    s.toolchain.choice.ytDlp = ToolReport{};
    cases.push_back({"conversion off", s, "Ready: local files only (conversion off)"});
  }
  {
    auto s = Ready();
    s.videoPageIsSite = true;
    s.toolchain.updatesOn = false;
    // Only the last finished record counts. Here it is the private failure, and the earlier
    // success does not hide it.
    s.finished = {Finished(true), Finished(false, FailureKind::kPrivate)};
    cases.push_back({"a failure beats the tools", s, "Last download failed: private or sign-in required"});
    s.finished.push_back(Finished(true));
    cases.push_back({"a later success clears it", s, "Install a current yt-dlp: updates are off"});
  }
  {
    auto s = Ready();
    s.finished = {Finished(false, FailureKind::kNoVideo)};
    // The last running job is shown. Its streams give (50 + 0) / (100 + 100) = 25 %.
    s.running = {Running("older000001", {{10, 100}}), Running("newer000002", {{50, 100}, {0, 100}})};
    cases.push_back({"a conversion beats a failure; the newest shows", s, "Converting newer000002 ... 25 %"});
    // The queued job is appended last, yet the converting job stays on the line.
    s.running.push_back(Running("waiting0003", {}, true));
    cases.push_back({"a queued job does not hide a fetching one", s, "Converting newer000002 ... 25 %"});
    s.running = {Running("waiting0003", {}, true)};
    cases.push_back({"only a queued job", s, "Converting waiting0003 ..."});
    // One stream of unknown size drops the percentage, even though the other stream is known to be
    // half done.
    s.running = {Running("unknown0004", {{5000, 10000}, {300, std::nullopt}})};
    cases.push_back({"a size unknown: no percentage", s, "Converting unknown0004 ..."});
    s.running = {Running("older000001", {{10, 100}}), Running("fetching005", {}, false, true)};
    cases.push_back({"a job waiting for a current yt-dlp", s, "Fetching a current yt-dlp for fetching005 ..."});
  }
  // c.what names the failing case in the message.
  for (const auto& c : cases) EXPECT_EQ(BannerLine(c.snapshot), c.line) << c.what;
}

// The expected values come from bytes done over bytes expected, summed over all streams, with each
// stream's done capped at its size: {4500000, 9000000} and {1000000, 1000000} give 5500000 /
// 10000000 = 55. An empty list, a zero total or any unknown size gives no percentage.
TEST(BannerLine, ThePercentageWeighsStreamsByTheirSizes) {
  struct Case {
    std::vector<StreamProgress> streams;
    std::optional<int> percent;
  };
  const Case cases[] = {
      {{}, std::nullopt},
      {{{0, 1000}}, 0},
      {{{420, 1000}}, 42},
      {{{1000, 1000}}, 100},
      // A 9 MB video done, its 1 MB audio not started: 90 %, not 50 %.
      {{{9000000, 9000000}, {0, 1000000}}, 90},
      {{{4500000, 9000000}, {1000000, 1000000}}, 55},
      // An estimate that fell short counts as full, never beyond.
      {{{1500, 1000}, {0, 1000}}, 50},
      {{{10, 100}, {0, std::nullopt}}, std::nullopt},
      {{{10, 0}}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = WeightedPercent(c.streams);
    // value_or(-1) prints -1 when there is no percentage.
    EXPECT_EQ(got, c.percent) << c.streams.size() << " streams, got " << got.value_or(-1);
  }
}

}  // namespace
