// The service keeping its own yt-dlp and deno: fetched from a local TLS
// release mirror, verified, and used by the next conversion of a local page;
// replaced by a newer release while a running job keeps the old one; no
// connection with updates off; a job waiting for the first fetch. The
// releases are the current yt-dlp's own code (see release_mirror.h).
#include <dirent.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/conversion/conversion_harness.h"
#include "tests/support/cannot_run.h"
#include "tests/support/release_mirror.h"

namespace {

using namespace conversion;
using testfiles::ReadFile;
using testserver::ReleaseMirror;
namespace fs = std::filesystem;

constexpr auto WAIT = std::chrono::seconds(90);

// The command lines of this machine's processes that mention `text`, with
// their environments.
struct SeenProcess {
  std::string commandLine;
  std::string environment;  // NAME=VALUE lines
};
std::vector<SeenProcess> ProcessesWith(const std::string& text) {
  std::vector<SeenProcess> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string cmdline = ReadFile(entry.path() / "cmdline");
    for (char& c : cmdline)
      if (c == '\0') c = ' ';
    if (cmdline.find(text) == std::string::npos) continue;
    std::string environment = ReadFile(entry.path() / "environ");
    for (char& c : environment)
      if (c == '\0') c = '\n';
    found.push_back({cmdline, environment});
  }
  return found;
}

std::vector<std::string> CommandLinesWith(const std::string& text) {
  std::vector<std::string> lines;
  for (const auto& process : ProcessesWith(text)) lines.push_back(process.commandLine);
  return lines;
}

class KeptToolchain : public SiteService {
 protected:
  void SetUp() override {
    sources_ = ReleaseMirror::SourcesIn(YT_TEST_TOOLS_DIR, YT_RELEASE_MIRROR_CACHE);
    if (const std::string why = ReleaseMirror::Unavailable(sources_); !why.empty()) CANNOT_RUN_HERE(why);
    mirror_ = std::make_unique<ReleaseMirror>(sources_);
    // No deno and no node 22 on this PATH: the service fetches deno too.
    fs::create_directories(bin());
    for (const char* tool : {"yt-dlp", "ffmpeg", "ffprobe", "node"})
      if (fs::exists(std::string("/usr/bin/") + tool))
        fs::create_symlink(std::string("/usr/bin/") + tool, bin() / tool);
  }
  // The service ends before its mirror, whose members go first.
  void TearDown() override { service_.reset(); }
  fs::path bin() const { return scratch_.path() / "bin"; }

  void Start(std::vector<std::string> extra = {}, std::map<std::string, std::string> environment = {}) {
    std::vector<std::string> args{"--listen=127.0.0.1:0",
                                  "--cache=" + cache(),
                                  "--video-page=" + site_.PageTemplate(),
                                  "--socket-timeout=10",
                                  "--update=auto",
                                  "--release-site=" + mirror_->Url(),
                                  "--ca-file=" + ReleaseMirror::CaFile(),
                                  "--release-key=" + ReleaseMirror::ReleaseKeyFile()};
    args.insert(args.end(), extra.begin(), extra.end());
    environment["PATH"] = bin().string();
    Launch(args, environment);
  }
  bool LogHas(const std::string& text) const { return service_->Log().find(text) != std::string::npos; }
  bool WaitForLog(const std::string& text) {
    return WaitFor([&] { return LogHas(text); }, WAIT, POLL);
  }
  std::string StatusPage() { return Http(port_, "GET", "/").body; }
  fs::path Release(const std::string& version) const { return fs::path(cache()) / "tools" / "yt-dlp" / version; }

  ReleaseMirror::Sources sources_;
  std::unique_ptr<ReleaseMirror> mirror_;
};

// A first fetch is verified and the next conversion runs it: the job's log
// line and the status page name it, and the process that ran was the kept
// release under /usr/bin/python3, with deno from the kept folder.
TEST_F(KeptToolchain, AFirstFetchIsVerifiedAndTheNextConversionRunsIt) {
  mirror_->AddYtDlp({"2099.01.01"});
  mirror_->AddDeno();
  const HeldFfmpeg heldFfmpeg(scratch_.path() / "hold");
  const std::string pidFile = scratch_.File("ffmpeg.pid");
  const std::string release = scratch_.File("release");
  Start({heldFfmpeg.Option()}, heldFfmpeg.Environment(pidFile, release));
  ASSERT_TRUE(WaitForLog("toolchain check: yt-dlp 2099.01.01 fetched and verified; deno ")) << service_->Log();
  ASSERT_TRUE(WaitForLog("in use: yt-dlp 2099.01.01 (managed), deno ")) << service_->Log();
  EXPECT_TRUE(fs::exists(Release("2099.01.01") / "VERIFIED"));
  const std::string page = StatusPage();
  EXPECT_NE(page.find("yt-dlp 2099.01.01 (kept by the service)"), std::string::npos) << page;
  EXPECT_NE(page.find("(kept by the service)<br><small>" + (fs::path(cache()) / "tools" / "deno").string()),
            std::string::npos)
      << page;

  site_.VideoPage("keptRun0001", "/media/dash/manifest.mpd", "application/dash+xml");
  EXPECT_EQ(Query("keptRun0001").body, Address("keptRun0001"));
  ASSERT_TRUE(WaitFor([&] { return !ReadFile(pidFile).empty(); }, WAIT, POLL)) << service_->Log();
  // While ffmpeg is held, the yt-dlp that started it is still there to see.
  const auto runs = ProcessesWith(Release("2099.01.01").string() + "/app");
  ASSERT_EQ(runs.size(), 1u);
  const std::string& run = runs[0].commandLine;
  EXPECT_TRUE(run.starts_with("/usr/bin/python3 ")) << run;
  EXPECT_NE(run.find("--js-runtimes deno:" + (fs::path(cache()) / "tools" / "deno").string()), std::string::npos)
      << run;
  EXPECT_NE(run.find("--cache-dir " + cache() + "/yt-dlp"), std::string::npos) << run;
  // The release bundles no solver scripts (it is Debian's tree): deno is let
  // fetch their packages.
  EXPECT_NE(run.find("--remote-components ejs:npm"), std::string::npos) << run;
  EXPECT_NE(runs[0].environment.find("\nDENO_DIR=" + cache() + "/tools/deno-dir\n"), std::string::npos);
  EXPECT_NE(runs[0].environment.find("\nDENO_TLS_CA_STORE=system\n"), std::string::npos);

  testfiles::WriteFile(release, "");
  ASSERT_TRUE(WaitFor([&] { return Cached("keptRun0001"); }, WAIT, POLL)) << service_->Log();
  EXPECT_TRUE(WaitForLog("job keptRun0001 converted")) << service_->Log();
  EXPECT_TRUE(LogHas("[yt-dlp 2099.01.01 (managed), deno ")) << service_->Log();
  EXPECT_NE(Probe(fs::path(cache()) / "keptRun0001.mp4").find("codec_type=audio"), std::string::npos);
}

// A newer release replaces the kept one while a running job keeps its own:
// the old folder stays until that job ends, then goes; the next job runs
// the new one.
TEST_F(KeptToolchain, ANewerReleaseWaitsForTheJobThatRunsTheOld) {
  mirror_->AddYtDlp({"2099.01.01"});
  mirror_->AddDeno();
  const HeldFfmpeg heldFfmpeg(scratch_.path() / "hold");
  const std::string pidFile = scratch_.File("ffmpeg.pid");
  const std::string release = scratch_.File("release");
  Start({heldFfmpeg.Option(), "--update-interval=2"}, heldFfmpeg.Environment(pidFile, release));
  ASSERT_TRUE(WaitForLog("in use: yt-dlp 2099.01.01 (managed)")) << service_->Log();
  site_.VideoPage("oldRelease1", "/media/dash/manifest.mpd", "application/dash+xml");
  EXPECT_EQ(Query("oldRelease1").body, Address("oldRelease1"));
  ASSERT_TRUE(WaitFor([&] { return !ReadFile(pidFile).empty(); }, WAIT, POLL)) << service_->Log();

  mirror_->AddYtDlp({"2099.02.02"});
  ASSERT_TRUE(WaitForLog("in use: yt-dlp 2099.02.02 (managed)")) << service_->Log();
  EXPECT_TRUE(fs::exists(Release("2099.02.02") / "VERIFIED"));
  EXPECT_TRUE(fs::exists(Release("2099.01.01") / "VERIFIED")) << "removed under a running job\n" << service_->Log();
  EXPECT_EQ(CommandLinesWith(Release("2099.01.01").string() + "/app").size(), 1u);

  testfiles::WriteFile(release, "");
  ASSERT_TRUE(WaitForLog("job oldRelease1 converted")) << service_->Log();
  EXPECT_TRUE(LogHas("[yt-dlp 2099.01.01 (managed)")) << service_->Log();
  EXPECT_TRUE(WaitFor([&] { return !fs::exists(Release("2099.01.01")); }, WAIT, POLL));

  site_.VideoPage("newRelease2", "/media/prog.mp4");
  EXPECT_EQ(Query("newRelease2").body, Address("newRelease2"));
  ASSERT_TRUE(WaitForLog("job newRelease2 converted")) << service_->Log();
  EXPECT_TRUE(LogHas("[yt-dlp 2099.02.02 (managed)")) << service_->Log();
}

// With no yt-dlp on the system a job waits for the first fetch: its query is
// answered at once with the address, the banner and the status page say
// what it waits for, and it converts with the fetched release. Then a
// tampered newer release is refused: the status page says so and the kept
// one stays in use.
TEST_F(KeptToolchain, AJobWaitsForTheFirstFetchAndARefusedReleaseChangesNothing) {
  fs::remove(bin() / "yt-dlp");
  mirror_->AddYtDlp({"2099.01.01"});
  mirror_->AddDeno();
  // The first fetch unpacks and compiles a release, and deno: seconds, long
  // after this query.
  Start({"--update-interval=2"});
  site_.VideoPage("waitsFirst1", "/media/prog.mp4");
  EXPECT_EQ(Query("waitsFirst1").body, Address("waitsFirst1"));
  const std::string page = StatusPage();
  const bool sawWait = page.find("waiting for a current yt-dlp") != std::string::npos;
  ASSERT_TRUE(WaitForLog("job waitsFirst1 converted")) << service_->Log();
  EXPECT_TRUE(sawWait) << "the fetch ended before the query: " << service_->Log();
  EXPECT_NE(page.find("Fetching a current yt-dlp for waitsFirst1"), std::string::npos) << page;
  EXPECT_TRUE(LogHas("[yt-dlp 2099.01.01 (managed)")) << service_->Log();

  mirror_->AddYtDlp({"2099.03.03"});
  mirror_->Tamper(ReleaseMirror::kYtDlpProject, "2099.03.03", "yt-dlp");
  ASSERT_TRUE(WaitForLog("yt-dlp refused: ")) << service_->Log();
  EXPECT_FALSE(fs::exists(Release("2099.03.03")));
  const std::string after = StatusPage();
  EXPECT_NE(after.find("yt-dlp refused: "), std::string::npos) << after;
  EXPECT_NE(after.find("yt-dlp 2099.01.01 (kept by the service)"), std::string::npos) << after;
}

// Updates off: not one request reaches the release site, and local pages
// still convert with what the system has.
TEST_F(KeptToolchain, UpdatesOffMakeNoConnection) {
  mirror_->AddYtDlp({"2099.01.01"});
  Start({"--update=off"});
  site_.VideoPage("offUpdate01", "/media/prog.mp4");
  EXPECT_EQ(Query("offUpdate01").body, Address("offUpdate01"));
  ASSERT_TRUE(WaitForLog("job offUpdate01 converted")) << service_->Log();
  EXPECT_TRUE(LogHas("updates: off (--update=off)")) << service_->Log();
  EXPECT_EQ(mirror_->AccessLog(), "");
  EXPECT_FALSE(fs::exists(fs::path(cache()) / "tools" / "yt-dlp"));
}

}  // namespace
