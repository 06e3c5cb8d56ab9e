// The status page: what it lists, and that nothing from yt-dlp, a file name
// or a request can become markup.
#include "service/report/status_page.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A service with conversion on, the system's yt-dlp flagged by its final true (which the page
// later shows as too old for the site), no JavaScript runtime and updates off. Each test copies it
// and changes only what it checks.
ServiceSnapshot Converting() {
  ServiceSnapshot s;
  s.conversionOn = true;
  s.videoPageIsSite = true;
  s.toolchain.choice.ytDlp = ToolReport{true, "yt-dlp", "2023.03.04", "/usr/bin/yt-dlp", true};
  s.toolchain.choice.ytDlpOrigin = ToolOrigin::kSystem;
  s.toolchain.updatesOff = "--update=off";
  s.ffmpeg = ToolReport{true, "ffmpeg", "5.1.8-0+deb12u1", "/usr/bin/ffmpeg", false};
  s.cacheDir = "/home/u/.cache/yt-local-service";
  // 3 MiB plus 512 KiB, which the page is expected to print as "3.5 MiB in 2 files".
  s.cacheBytes = 3 * 1024 * 1024 + 512 * 1024;
  s.cacheFiles = 2;
  return s;
}

TEST(StatusPage, AFailedJobShowsItsReasonAndItsErrorLineAsText) {
  auto s = Converting();
  // Each string that reaches the page carries markup characters (a tag, a script, an apostrophe,
  // an entity). The expectations below check that they appear only in escaped form.
  s.finished = {
      JobRecord{"olderjob001", 1765550000, true, 4.5, FailureKind::kOther, "",
                "WARNING: [youtube] x: n challenge solving failed: <Some> formats may be missing.",
                "yt-dlp 2026.12.06 (managed), deno 2.9.6 (managed)"},
      JobRecord{"<b>id</b>", 1765550100, false, 75.0, FailureKind::kNoVideo,
                "ERROR: Unsupported URL: http://127.0.0.1:1/<script>alert('x')</script>&amp;", "", ""},
  };
  // The second argument is the host name; another test shows it lands in the page title.
  const std::string page = StatusPageHtml(s, "ytmp4.example");
  // Neither the script tag from the error line nor the tag in the job id may survive anywhere in
  // the page.
  EXPECT_EQ(page.find("<script>"), std::string::npos);
  EXPECT_EQ(page.find("<b>id</b>"), std::string::npos);
  // The "&amp;" already in the error line comes out as "&amp;amp;": every ampersand is escaped
  // again and no entity is decoded first. The apostrophe becomes &#39;.
  EXPECT_NE(page.find("ERROR: Unsupported URL: http://127.0.0.1:1/&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;"
                      "&amp;amp;"),
            std::string::npos);
  EXPECT_NE(page.find("&lt;b&gt;id&lt;/b&gt;"), std::string::npos);
  EXPECT_NE(page.find("no video on that page"), std::string::npos);
  // The second job's start time of 1765550100 seconds, rendered in UTC.
  EXPECT_NE(page.find("2025-12-12 14:35:00 UTC"), std::string::npos);
  // 75.0 seconds is written as minutes and seconds, while 4.5 stays in seconds.
  EXPECT_NE(page.find("1 min 15 s"), std::string::npos);
  EXPECT_NE(page.find("4.5 s"), std::string::npos);
  // A warning that the site's challenges went unsolved stays with its job,
  // and so do the tools it ran.
  EXPECT_NE(page.find("n challenge solving failed: &lt;Some&gt; formats"), std::string::npos);
  // The tools string has no markup characters, so it must appear unchanged.
  EXPECT_NE(page.find("yt-dlp 2026.12.06 (managed), deno 2.9.6 (managed)"), std::string::npos);
  // Newest first.
  EXPECT_LT(page.find("&lt;b&gt;id"), page.find("olderjob001"));
  // The state on top is the banner's line.
  EXPECT_NE(page.find("<p>Last download failed: no video on that page</p>"), std::string::npos);
}

// The first page has a too-old system yt-dlp, no runtime and updates off. The second has a kept
// yt-dlp and deno, updates on, no ffmpeg, and a failed update check.
TEST(StatusPage, ToolsShowWhatIsInUseWhereFromAndTheUpdates) {
  auto s = Converting();
  std::string page = StatusPageHtml(s, "ytmp4.example");
  // The origin is written as "the system's", and the too-old note sits inside a span of class bad.
  EXPECT_NE(page.find("yt-dlp 2023.03.04 (the system's) <span class=\"bad\">(too old for the site)"),
            std::string::npos);
  EXPECT_NE(page.find("pipx install 'yt-dlp[default]'"), std::string::npos);
  EXPECT_NE(page.find("/usr/local/bin"), std::string::npos);
  // With no runtime found, the page names the runtime version the site needs.
  EXPECT_NE(page.find("deno 2.3 or later"), std::string::npos);  // no runtime: what the site needs
  EXPECT_NE(page.find("off: --update=off"), std::string::npos);
  EXPECT_NE(page.find("challenges cannot be solved"), std::string::npos);
  EXPECT_NE(page.find("ffmpeg 5.1.8-0+deb12u1"), std::string::npos);
  // ffmpeg was found, so the page gives no hint on installing it.
  EXPECT_EQ(page.find("apt-get install ffmpeg"), std::string::npos);
  EXPECT_NE(page.find("3.5 MiB in 2 files"), std::string::npos);

  // A default ToolReport stands for ffmpeg not found, which brings the install hint back.
  s.ffmpeg = ToolReport{};
  s.toolchain.updatesOn = true;
  s.toolchain.releaseSite = "https://github.com";
  s.toolchain.fitForSite = true;
  // The kept yt-dlp is not flagged too old, so both the too-old note and the pipx advice
  // disappear.
  s.toolchain.choice.ytDlp = ToolReport{true, "yt-dlp", "2026.12.06", "/var/cache/x/tools/yt-dlp/2026.12.06", false};
  s.toolchain.choice.ytDlpOrigin = ToolOrigin::kManaged;
  s.toolchain.choice.bundlesSolver = true;
  s.toolchain.choice.runtime = ToolReport{true, "deno", "2.9.6", "/var/cache/x/tools/deno/2.9.6/deno", false};
  s.toolchain.choice.runtimeOrigin = ToolOrigin::kManaged;
  // The next check is 86400 seconds after the last one, so the two printed times are one day
  // apart.
  s.toolchain.lastCheckAt = 1765550000;
  s.toolchain.lastCheckOk = false;
  // A failed check's result is shown after its time, inside the bad span.
  s.toolchain.lastCheckResult = "yt-dlp refused: signature by unknown key 0123456789ABCDEF: update the package";
  s.toolchain.nextCheckAt = 1765636400;
  page = StatusPageHtml(s, "ytmp4.example");
  EXPECT_NE(page.find("apt-get install ffmpeg"), std::string::npos);
  EXPECT_EQ(page.find("pipx install"), std::string::npos);
  EXPECT_EQ(page.find("too old"), std::string::npos);
  EXPECT_NE(page.find("yt-dlp 2026.12.06 (kept by the service)"), std::string::npos);
  EXPECT_NE(page.find("deno 2.9.6 (kept by the service)"), std::string::npos);
  EXPECT_NE(page.find("challenge-solver scripts bundled"), std::string::npos);
  EXPECT_NE(page.find("on, from https://github.com"), std::string::npos);
  EXPECT_NE(page.find("2025-12-12 14:33:20 UTC: <span class=\"bad\">yt-dlp refused: signature by unknown key "
                      "0123456789ABCDEF: update the package"),
            std::string::npos);
  EXPECT_NE(page.find("Next check</th><td>2025-12-13 14:33:20 UTC"), std::string::npos);
}

TEST(StatusPage, RunningConversionsWithTheirProgress) {
  auto s = Converting();
  // The first two jobs list parts as a done count with an optional total. One part with no total
  // yields "size not known yet", and 250 of 1000 yields "25 %". The third job's flag maps to
  // waiting for a slot, and the fourth's to waiting for yt-dlp plus the banner line.
  s.running = {RunningJob{"running0001", 1765550000, {{300, 1000}, {0, std::nullopt}}, false, false},
               RunningJob{"running0002", 1765550000, {{250, 1000}}, false, false},
               RunningJob{"queued00003", 1765550000, {}, true, false},
               RunningJob{"fetching004", 1765550000, {}, false, true}};
  const std::string page = StatusPageHtml(s, "ytmp4.example");
  EXPECT_NE(page.find("size not known yet"), std::string::npos);
  EXPECT_NE(page.find("25 %"), std::string::npos);
  EXPECT_NE(page.find("waiting for a free slot"), std::string::npos);
  EXPECT_NE(page.find("waiting for a current yt-dlp"), std::string::npos);
  EXPECT_NE(page.find("<p>Fetching a current yt-dlp for fetching004 ...</p>"), std::string::npos);
}

TEST(StatusPage, AServiceWithoutConversionSaysSo) {
  // A default snapshot has conversion off, and the media folder and host carry markup that must be
  // escaped in the body and the title.
  ServiceSnapshot s;
  s.mediaDir = "/srv/<media>";
  const std::string page = StatusPageHtml(s, "a<b>");
  EXPECT_NE(page.find("Conversion is off"), std::string::npos);
  EXPECT_NE(page.find("/srv/&lt;media&gt;"), std::string::npos);
  EXPECT_NE(page.find("<title>a&lt;b&gt; - conversion service</title>"), std::string::npos);
  // With no finished jobs, the list reads "None yet.".
  EXPECT_NE(page.find("None yet."), std::string::npos);
}

}  // namespace
