// The banner's line: which state wins, and the weighted percentage.
#include "service/banner_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

ToolReport Tool(std::string name, std::string version, bool tooOld = false) {
  return ToolReport{true, std::move(name), std::move(version), "/usr/bin/x", tooOld};
}

// A converting service with Debian's yt-dlp and node, against a local site.
ServiceSnapshot Ready() {
  ServiceSnapshot s;
  s.conversionOn = true;
  s.ytDlp = Tool("yt-dlp", "2023.03.04", true);
  s.ffmpeg = Tool("ffmpeg", "5.1.8");
  s.jsRuntime = Tool("node", "20.19.2", true);
  return s;
}

JobRecord Finished(bool succeeded, FailureKind kind = FailureKind::kOther) {
  return JobRecord{"abcdefghijk", 1765550000, succeeded, 2.0, kind, succeeded ? "" : "ERROR: x"};
}

RunningJob Running(std::string id, std::vector<StreamProgress> streams, bool waiting = false) {
  return RunningJob{std::move(id), 1765550000, std::move(streams), waiting};
}

TEST(BannerLine, TheFirstStateThatAppliesWins) {
  struct Case {
    std::string what;
    ServiceSnapshot snapshot;
    std::string line;
  };
  std::vector<Case> cases;
  cases.push_back({"ready against a local site", Ready(), "Ready: yt-dlp 2023.03.04, node 20.19.2"});
  {
    auto s = Ready();
    s.jsRuntime = ToolReport{};
    cases.push_back({"ready without a runtime", s, "Ready: yt-dlp 2023.03.04, no JavaScript runtime"});
  }
  {
    auto s = Ready();
    s.videoPageIsSite = true;
    cases.push_back({"the site with an old yt-dlp", s, "Install a current yt-dlp: see the status page"});
    s.ytDlp.tooOld = false;
    cases.push_back({"the site with an old runtime", s, "Install a current yt-dlp: see the status page"});
    s.jsRuntime = ToolReport{};
    cases.push_back({"the site without a runtime", s, "Install a current yt-dlp: see the status page"});
    s.jsRuntime = Tool("deno", "2.5.6");
    s.ytDlp.version = "2025.12.08";
    cases.push_back({"the site with current tools", s, "Ready: yt-dlp 2025.12.08, deno 2.5.6"});
  }
  {
    auto s = Ready();
    s.ytDlp = ToolReport{};
    cases.push_back({"no yt-dlp even for a local site", s, "Install a current yt-dlp: see the status page"});
  }
  {
    auto s = Ready();
    s.conversionOn = false;
    s.ytDlp = ToolReport{};
    cases.push_back({"conversion off", s, "Ready: local files only (conversion off)"});
  }
  {
    auto s = Ready();
    s.videoPageIsSite = true;
    s.finished = {Finished(true), Finished(false, FailureKind::kPrivate)};
    cases.push_back({"a failure beats the tools", s, "Last download failed: private or sign-in required"});
    s.finished.push_back(Finished(true));
    cases.push_back({"a later success clears it", s, "Install a current yt-dlp: see the status page"});
  }
  {
    auto s = Ready();
    s.finished = {Finished(false, FailureKind::kNoVideo)};
    s.running = {Running("older000001", {{10, 100}}), Running("newer000002", {{50, 100}, {0, 100}})};
    cases.push_back({"a conversion beats a failure; the newest shows", s, "Converting newer000002 ... 25 %"});
    s.running.push_back(Running("waiting0003", {}, true));
    cases.push_back({"a queued job does not hide a fetching one", s, "Converting newer000002 ... 25 %"});
    s.running = {Running("waiting0003", {}, true)};
    cases.push_back({"only a queued job", s, "Converting waiting0003 ..."});
    s.running = {Running("unknown0004", {{5000, 10000}, {300, std::nullopt}})};
    cases.push_back({"a size unknown: no percentage", s, "Converting unknown0004 ..."});
  }
  for (const auto& c : cases) EXPECT_EQ(BannerLine(c.snapshot), c.line) << c.what;
}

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
    EXPECT_EQ(got, c.percent) << c.streams.size() << " streams, got " << got.value_or(-1);
  }
}

}  // namespace
