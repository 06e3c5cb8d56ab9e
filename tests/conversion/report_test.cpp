// What the real service tells the user about its conversions: the banner's
// line (in the Description chunk of the 468x60 PNG it draws at each request)
// and the status page, driven with the real yt-dlp and ffmpeg against the
// local "video site".
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "tests/conversion/conversion_harness.h"
#include "tests/support/test_files.h"

namespace {

using namespace conversion;
using testfiles::ScratchDir;
namespace fs = std::filesystem;

constexpr auto WAIT = std::chrono::seconds(60);

std::uint32_t BigEndian(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// The Description text of a 468x60 PNG, or nothing when the bytes are not
// such a picture or hold no such chunk.
std::optional<std::string> BannerDescription(const std::string& png) {
  if (png.size() < 33 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || png.compare(12, 4, "IHDR") != 0)
    return std::nullopt;
  if (BigEndian(png, 16) != 468 || BigEndian(png, 20) != 60) return std::nullopt;
  const std::string keyword("Description\0", 12);
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const std::uint32_t length = BigEndian(png, at);
    if (at + 12 + length > png.size()) return std::nullopt;
    const std::string type = png.substr(at + 4, 4);
    const std::string data = png.substr(at + 8, length);
    if (type == "tEXt" && data.starts_with(keyword)) return data.substr(keyword.size());
    at += 12 + length;
  }
  return std::nullopt;
}

// A service on a fresh cache folder in front of a fresh site, with a
// PATH that holds no JavaScript runtime of this machine's own.
class Report : public testing::Test {
 protected:
  void Start(const std::vector<std::string>& extra = {}, std::map<std::string, std::string> environment = {}) {
    auto env = WrapperEnvironment(runLog());
    env["PATH"] = "/usr/bin:/bin";
    env["YTLS_FAKE_VERSION"] = "2023.03.04";
    for (const auto& [name, value] : environment) env[name] = value;
    service_.reset();
    service_ = std::make_unique<Service>(ServiceArgs(cache(), site_, extra), scratch_.path().string(), env);
    port_ = StartedPort(*service_);
    ASSERT_GT(port_, 0) << service_->Requests();
  }
  std::string cache() const { return scratch_.File("cache"); }
  std::string runLog() const { return scratch_.File("runs.log"); }

  // The banner's line as the service draws it now; a failure message when
  // the answer is not the picture it must be.
  std::string Banner() {
    const Reply reply = Http(port_, "GET", "/ad.png");
    if (reply.status != 200) return "(status " + std::to_string(reply.status) + ")";
    if (reply.Header("Content-Type") != "image/png") return "(type " + reply.Header("Content-Type") + ")";
    if (reply.Header("Cache-Control") != "no-store") return "(kept: " + reply.Header("Cache-Control") + ")";
    return BannerDescription(reply.body).value_or("(not a 468x60 PNG with a Description)");
  }
  // Waits until the banner's line starts with `start`; the last line seen.
  std::string BannerStarting(const std::string& start) {
    std::string line;
    WaitFor([&] { return (line = Banner()).starts_with(start); }, WAIT, POLL);
    return line;
  }
  void Convert(const std::string& id) {
    EXPECT_EQ(Http(port_, "GET", QueryTarget(id)).status, 200);
    EXPECT_EQ(Http(port_, "GET", "/media/" + id + ".mp4").status, 200) << id;
  }
  void FailNoVideo(const std::string& id) {
    site_.Page(id, "<html><body><p>Nothing to watch.</p></body></html>");
    EXPECT_EQ(Http(port_, "GET", QueryTarget(id)).body, "");
    EXPECT_EQ(Http(port_, "GET", "/media/" + id + ".mp4").status, 404);
  }

  ScratchDir scratch_;
  VideoSite site_;
  std::unique_ptr<Service> service_;
  int port_ = 0;
};

const std::string READY = "Ready: yt-dlp 2023.03.04, ";
const std::string NO_VIDEO = "Last download failed: no video on that page";

// Ready, converting while the site holds the download (with its
// percentage once the size is known), ready again; a failure shows until a
// later success clears it.
TEST_F(Report, BannerFollowsConversionsAndFailures) {
  const HeldFile held("prog.mp4");
  site_.VideoPage("slowBanner1", held.Url(), "video/mp4");
  site_.VideoPage("quickClear1", "/media/prog.mp4", "video/mp4");
  Start({"--socket-timeout=60"});
  EXPECT_TRUE(Banner().starts_with(READY)) << Banner();

  ASSERT_EQ(Http(port_, "GET", QueryTarget("slowBanner1")).status, 200);
  std::string line = BannerStarting("Converting slowBanner1 ... ");
  EXPECT_TRUE(line.ends_with(" %")) << line;
  // The status page shows the running job too, under the same line.
  const Reply page = Http(port_, "GET", "/");
  EXPECT_NE(page.body.find("<p>" + line + "</p>"), std::string::npos) << page.body;
  EXPECT_NE(page.body.find("<td>slowBanner1</td>"), std::string::npos);
  held.Release();
  EXPECT_EQ(Http(port_, "GET", "/media/slowBanner1.mp4").status, 200);
  EXPECT_TRUE(Banner().starts_with(READY)) << Banner();

  FailNoVideo("noVideoHere");
  EXPECT_EQ(Banner(), NO_VIDEO);
  Convert("quickClear1");
  line = Banner();
  EXPECT_TRUE(line.starts_with(READY)) << line;
}

// The outcomes are kept in the cache folder: a restart still shows the
// failure, on the banner and on the status page, and the cache's start-up
// cleanup and eviction leave the history alone.
TEST_F(Report, FailureLineSurvivesARestart) {
  site_.VideoPage("keptVideo01", "/media/prog.mp4", "video/mp4");
  Start();
  Convert("keptVideo01");
  FailNoVideo("noVideoKept");
  EXPECT_EQ(Banner(), NO_VIDEO);
  EXPECT_EQ(service_->Stop(SIGTERM), 0);

  // A cache too small for the kept video: eviction at start removes it.
  Start({"--cache-size=1000", "--max-filesize=500"});
  EXPECT_FALSE(fs::exists(fs::path(cache()) / "keptVideo01.mp4"));
  EXPECT_EQ(Banner(), NO_VIDEO);
  EXPECT_TRUE(fs::exists(fs::path(cache()) / "job-history.tsv"));
  const Reply page = Http(port_, "GET", "/");
  EXPECT_EQ(page.status, 200);
  const auto failed = page.body.find("<td>noVideoKept</td>");
  const auto done = page.body.find("<td>keptVideo01</td>");
  ASSERT_NE(failed, std::string::npos) << page.body;
  ASSERT_NE(done, std::string::npos) << page.body;
  EXPECT_LT(failed, done);  // newest first
  EXPECT_NE(page.body.find("no video on that page", failed), std::string::npos);
  EXPECT_NE(page.body.find("ERROR: Unsupported URL", failed), std::string::npos);
}

// A conversion under way when the service stops is listed as stopped after
// the restart.
TEST_F(Report, AConversionCutByTheServiceEndIsStopped) {
  const HeldFile held("prog.mp4");
  site_.VideoPage("cutByStop01", held.Url(), "video/mp4");
  Start({"--socket-timeout=60"});
  ASSERT_EQ(Http(port_, "GET", QueryTarget("cutByStop01")).status, 200);
  BannerStarting("Converting cutByStop01 ...");
  EXPECT_EQ(service_->Stop(SIGTERM), 0);
  Start();
  EXPECT_EQ(Banner(), "Last download failed: stopped");
}

// The bytes of the split DASH stream's files whose names start with `prefix`.
std::uint64_t DashBytes(const std::string& prefix) {
  std::uint64_t bytes = 0;
  for (const auto& entry : fs::directory_iterator(SiteFile("dash")))
    if (entry.path().filename().string().starts_with(prefix)) bytes += entry.file_size();
  return bytes;
}

// Failures the service causes itself carry its own reason: its time limit,
// and its size limit, whether yt-dlp knew the size and skipped the download
// (exit code 0, no file), the stream's own file hit the limit on the run's
// processes (yt-dlp says "File too large"), or only the merged file did
// (ffmpeg ends and yt-dlp reports its last output line). A site that
// refuses the connection is out of reach, not slow. Each leaves nothing:
// no file, no job folder, no process of the run.
TEST_F(Report, FailuresOfTheServicesOwnLimitsSayWhich) {
  const std::uint64_t video = DashBytes("init-stream0") + DashBytes("chunk-stream0");
  const std::uint64_t merged = video + DashBytes("init-stream1") + DashBytes("chunk-stream1");
  struct Case {
    const char* id;
    std::string source;
    const char* type;
    std::vector<std::string> options;
    std::string line;
  };
  // Held for good: only the job's time limit ends that download.
  const HeldFile held("prog.mp4");
  const std::string tooLarge = "Last download failed: disk full or file too large";
  const Case cases[] = {
      {"slowTimeout",
       held.Url(),
       "video/mp4",
       {"--job-timeout=3", "--socket-timeout=60"},
       "Last download failed: network or site timed out"},
      {"bigKnownSz1", "/media/prog.mp4", "video/mp4", {"--max-filesize=60K"}, tooLarge},
      {"bigStream01",
       "/media/dash/manifest.mpd",
       "application/dash+xml",
       {"--max-filesize=" + std::to_string(video / 2)},
       tooLarge},
      {"bigMerged01",
       "/media/dash/manifest.mpd",
       "application/dash+xml",
       {"--max-filesize=" + std::to_string((video + merged) / 2)},
       tooLarge},
      {"refusedSite",
       "/media/prog.mp4",
       "video/mp4",
       {"--video-page=http://127.0.0.1:1/watch?v={id}"},
       "Last download failed: site unreachable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    site_.VideoPage(c.id, c.source, c.type);
    Start(c.options);
    Http(port_, "GET", QueryTarget(c.id));
    const int status = Http(port_, "GET", "/media/" + std::string(c.id) + ".mp4").status;
    EXPECT_TRUE(status == 404 || status == 502) << status;
    EXPECT_EQ(Banner(), c.line) << service_->Log();
    EXPECT_FALSE(fs::exists(fs::path(cache()) / (std::string(c.id) + ".mp4")));
    EXPECT_TRUE(JobFoldersGone(cache()));
    for (const pid_t run : Runs(runLog())) EXPECT_TRUE(GroupGone(run)) << "group " << run;
    EXPECT_EQ(service_->Stop(SIGTERM), 0);
    fs::remove_all(cache());
  }
}

// The site's own page with Debian's yt-dlp and updates off: the banner asks
// for a current one, and nothing was fetched to learn it.
TEST_F(Report, TooOldForTheSitesOwnPage) {
  ScratchDir dir;
  Service service({"--listen=127.0.0.1:0", "--cache=" + dir.File("cache"), "--yt-dlp=" YTLS_YTDLP_WRAPPER},
                  dir.path().string(), WrapperEnvironment(dir.File("runs.log")));
  port_ = StartedPort(service);
  ASSERT_GT(port_, 0) << service.Requests();
  EXPECT_EQ(Banner(), "Install a current yt-dlp: updates are off");
  const Reply page = Http(port_, "GET", "/");
  EXPECT_NE(page.body.find("(too old for the site)"), std::string::npos) << page.body;
  EXPECT_NE(page.body.find("pipx install 'yt-dlp[default]'"), std::string::npos);
  EXPECT_TRUE(Runs(dir.File("runs.log")).empty());
}

// yt-dlp's own error line is listed with its reason, as text: markup in it
// (here from a wrapper that ends the real run with such a line) stays text.
TEST_F(Report, StatusPageListsAFailedJobWithItsReasonAndEscapedError) {
  const std::string error = "ERROR: [youtube] scriptedId1: Private video <script>alert(\"x\")</script> & more";
  site_.VideoPage("scriptedId1", "/media/prog.mp4", "video/mp4");
  Start({}, {{"YTLS_LAST_ERROR", error}});
  Http(port_, "GET", QueryTarget("scriptedId1"));
  EXPECT_EQ(Http(port_, "GET", "/media/scriptedId1.mp4").status, 502);
  EXPECT_EQ(Banner(), "Last download failed: private or sign-in required");

  const Reply page = Http(port_, "GET", "/");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.Header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(page.body.find("<script"), std::string::npos) << page.body;
  EXPECT_NE(
      page.body.find("ERROR: [youtube] scriptedId1: Private video &lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt; "
                     "&amp; more"),
      std::string::npos)
      << page.body;
  EXPECT_NE(page.body.find("private or sign-in required"), std::string::npos);

  // The page shows local paths, so a rebound name gets neither it nor the banner.
  for (const std::string path : {"/", "/ad.png"})
    EXPECT_EQ(Http(port_, "GET", path, {"Host: evil.example:" + std::to_string(port_)}).status, 403) << path;
}

}  // namespace
