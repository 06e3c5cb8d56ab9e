// The service converting videos of the local site with the current yt-dlp
// (the real 2026 code, run from the tree scripts/install-deps.sh unpacked,
// no version faked) and deno, given by path. What the service hands that
// yt-dlp is read from the running process itself, in /proc, while a held
// ffmpeg keeps it alive.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/conversion/conversion_harness.h"
#include "tests/support/cannot_run.h"
#include "tests/support/test_files.h"

namespace {

using namespace conversion;
using testfiles::ReadFile;
namespace fs = std::filesystem;

constexpr auto WAIT = std::chrono::seconds(60);
const std::string TREE = YT_CURRENT_YTDLP_TREE;
const std::string DENO = std::string(YT_TEST_TOOLS_DIR) + "/deno/deno";

// The version the tree's yt-dlp reports ("2026.12.06").
std::string TreeVersion() {
  const std::string text = ReadFile(TREE + "/yt_dlp/version.py");
  const auto start = text.find("__version__ = '");
  if (start == std::string::npos) return "";
  const auto from = start + 15;
  return text.substr(from, text.find('\'', from) - from);
}

std::vector<std::string> NulSeparated(const std::string& text) {
  std::vector<std::string> parts;
  std::string::size_type start = 0, end;
  while ((end = text.find('\0', start)) != std::string::npos) {
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

bool HasSequence(const std::vector<std::string>& args, const std::vector<std::string>& sequence) {
  return std::search(args.begin(), args.end(), sequence.begin(), sequence.end()) != args.end();
}

// The value after `option`, empty when the option is not there.
std::string ValueOf(const std::vector<std::string>& args, const std::string& option) {
  const auto it = std::find(args.begin(), args.end(), option);
  return it == args.end() || it + 1 == args.end() ? "" : *(it + 1);
}

bool Inside(const std::string& path, const std::string& folder) {
  const std::string normal = fs::weakly_canonical(path).string(), base = fs::weakly_canonical(folder).string();
  return normal.size() > base.size() && normal.starts_with(base + "/");
}

class CurrentConversion : public SiteService {
 protected:
  void SetUp() override {
    for (const auto& needed : {TREE + "/yt_dlp/__main__.py", DENO})
      if (!fs::exists(needed)) CANNOT_RUN_HERE(needed << " is missing: run scripts/install-deps.sh");
  }
  // The service with the current yt-dlp and deno given by path; `extra`
  // after. HOME and XDG_CACHE_HOME point into the scratch folder, so that no
  // deno cache of the machine's can stand in for the job's.
  void Start(const std::vector<std::string>& extra, std::map<std::string, std::string> environment = {}) {
    std::vector<std::string> args{
        "--listen=127.0.0.1:0",         "--cache=" + cache(),   "--video-page=" + site_.PageTemplate(),
        "--yt-dlp=" YTLS_CURRENT_YTDLP, "--js-runtime=" + DENO, "--socket-timeout=5"};
    args.insert(args.end(), extra.begin(), extra.end());
    environment.insert({{"HOME", scratch_.File("home")}, {"XDG_CACHE_HOME", scratch_.File("xdg-cache")}});
    Launch(args, environment);
  }
};

// Each kind of the site's videos: the 2026 yt-dlp gives the same MP4s as
// Debian 12's, and the status page names it.
TEST_F(CurrentConversion, SiteFormatsEndAsOneMp4WithTheirStreams) {
  ASSERT_NO_FATAL_FAILURE(Start({"--update=off"}));
  for (const auto& c : SiteFormats()) {
    SCOPED_TRACE(c.id);
    site_.VideoPage(c.id, c.source, c.type);
    const Reply query = Query(std::string("https://www.youtube.com/watch?v=") + c.id);
    ASSERT_EQ(query.status, 200);
    EXPECT_EQ(query.body, Address(c.id));
    const Reply file = Http(port_, "GET", "/media/" + std::string(c.id) + ".mp4");
    ASSERT_EQ(file.status, 200) << file.head << service_->Log();
    const std::string saved = scratch_.File(std::string(c.id) + "-saved.mp4");
    testfiles::WriteFile(saved, file.body);
    const std::string probe = Probe(saved);
    for (const auto& line : c.probe) EXPECT_NE(probe.find(line + "\n"), std::string::npos) << line << " in\n" << probe;
    EXPECT_EQ(ReadFile(fs::path(cache()) / (std::string(c.id) + ".mp4")), file.body);
  }
  EXPECT_EQ(ReadFile(fs::path(cache()) / "progressive.mp4"), ReadFile(SiteFile("prog.mp4")));
  EXPECT_TRUE(JobFoldersGone(cache()));
  const std::string version = TreeVersion();
  ASSERT_FALSE(version.empty());
  EXPECT_NE(Http(port_, "GET", "/").body.find(version), std::string::npos);
}

struct GateCase {
  const char* update;     // --update=
  bool remoteComponents;  // --remote-components ejs:npm expected
};

// What a job's yt-dlp is given, read from the running 2026 yt-dlp: deno by
// path, a cache folder and DENO_DIR inside the service's cache, deno on the
// system's CA store, and the npm solver packages allowed only while updating
// is on (this yt-dlp bundles no solver scripts).
TEST_F(CurrentConversion, VersionGatedArgumentsReachTheRunningYtDlp) {
  const GateCase cases[] = {{"off", false}, {"auto", true}};
  const HeldFfmpeg heldFfmpeg(scratch_.path() / "tools");
  site_.VideoPage("gatedMerge1", "/media/dash/manifest.mpd", "application/dash+xml");
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("--update=") + c.update);
    const std::string pidFile = scratch_.File(std::string("ffmpeg-") + c.update + ".pid");
    fs::remove_all(cache());
    // Nothing listens there: no update check may leave this machine.
    const std::string release = scratch_.File(std::string("release-") + c.update);
    ASSERT_NO_FATAL_FAILURE(
        Start({heldFfmpeg.Option(), std::string("--update=") + c.update, "--release-site=https://127.0.0.1:9"},
              heldFfmpeg.Environment(pidFile, release)));
    EXPECT_EQ(Query("gatedMerge1").body, Address("gatedMerge1"));
    ASSERT_TRUE(WaitFor([&] { return !ReadFile(pidFile).empty(); }, WAIT, POLL)) << service_->Log();
    // ffmpeg's parent is the yt-dlp the job runs: the launcher became python.
    const std::string stat = ReadFile("/proc/" + std::to_string(std::stoi(ReadFile(pidFile))) + "/stat");
    int parent = 0;
    ASSERT_EQ(std::sscanf(stat.c_str() + stat.rfind(')') + 1, " %*c %d", &parent), 1) << stat;
    const std::string proc = "/proc/" + std::to_string(parent);
    const std::vector<std::string> args = NulSeparated(ReadFile(proc + "/cmdline"));
    std::map<std::string, std::string> env;
    for (const auto& entry : NulSeparated(ReadFile(proc + "/environ")))
      env[entry.substr(0, entry.find('='))] = entry.substr(std::min(entry.size(), entry.find('=') + 1));
    std::string joined;
    for (const auto& a : args) joined += a + " ";
    SCOPED_TRACE(joined);

    ASSERT_TRUE(HasSequence(args, {"/usr/bin/python3", "-m", "yt_dlp"}));
    EXPECT_EQ(env["PYTHONPATH"], TREE);
    EXPECT_TRUE(HasSequence(args, {"--no-js-runtimes", "--js-runtimes", "deno:" + DENO}));
    EXPECT_TRUE(Inside(ValueOf(args, "--cache-dir"), cache()));
    EXPECT_EQ(std::count(args.begin(), args.end(), "--no-cache-dir"), 0);
    EXPECT_EQ(HasSequence(args, {"--remote-components", "ejs:npm"}), c.remoteComponents);
    EXPECT_TRUE(Inside(env["DENO_DIR"], cache())) << env["DENO_DIR"];
    EXPECT_EQ(env["DENO_TLS_CA_STORE"], "system");

    // Let the merge go on: the job ends as one MP4 with both streams.
    testfiles::WriteFile(release, "");
    const Reply file = Http(port_, "GET", "/media/gatedMerge1.mp4");
    ASSERT_EQ(file.status, 200) << file.head << service_->Log();
    const std::string saved = scratch_.File(std::string("gated-") + c.update + ".mp4");
    testfiles::WriteFile(saved, file.body);
    const std::string probe = Probe(saved);
    for (const char* line : {"format_name=mov,mp4,m4a,3gp,3g2,mj2", "codec_name=h264", "codec_name=aac"})
      EXPECT_NE(probe.find(std::string(line) + "\n"), std::string::npos) << line << " in\n" << probe;
    EXPECT_EQ(service_->Stop(SIGTERM), 0);
  }
}

}  // namespace
