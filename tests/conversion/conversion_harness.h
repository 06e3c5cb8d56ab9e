#pragma once

// Helpers for the conversion tests: the service and an HTTP client from
// tests/support, a local "video site" on nginx, and ffprobe's view of a
// file. Every wait is bounded.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/http_exchange.h"
#include "tests/support/nginx_server.h"
#include "tests/support/service_process.h"
#include "tests/support/test_files.h"
#include "tests/support/test_http_server.h"
#include "tests/support/wait_for.h"

namespace conversion {

using Clock = std::chrono::steady_clock;

// How often the conversion tests ask: their conditions read files and the
// service's answers, so once a millisecond would only load the machine.
constexpr std::chrono::milliseconds POLL{20};

// The tests' shared client and launcher (tests/support).
using testsupport::Http;
using testsupport::Reply;
using Service = testsupport::ServiceProcess;

// The program's query for what a user typed, joined as the program joins it.
std::string QueryTarget(const std::string& typed);

// The site: nginx serving the media of make_site.sh under /media/, and one
// page per video ID at /watch?v=ID (HeldFile stands in for a slow site).
class VideoSite {
 public:
  VideoSite();
  // A page for `id` holding `html`.
  void Page(const std::string& id, const std::string& html) const;
  // A page with a <video> whose source is `source` (a path or an address).
  void VideoPage(const std::string& id, const std::string& source, const std::string& type = "") const;
  std::string PageTemplate() const { return server_.Url("/watch?v={id}"); }
  std::string Url(const std::string& path) const { return server_.Url(path); }

 private:
  testserver::NginxServer server_;
};

std::string SiteFile(const std::string& name);  // a file made by make_site.sh

// The site's three kinds of video, each with the ffprobe lines its MP4 must
// show: split DASH merged into one MP4, a progressive MP4 as it stands (ID
// "progressive"), and VP9 + Opus in WebM remuxed into an MP4 container.
struct SiteFormat {
  const char* id;
  const char* source;
  const char* type;
  std::vector<std::string> probe;
};
const std::vector<SiteFormat>& SiteFormats();

// A file of the site served with its first half at once and the rest held
// until Release(): a download that stays under way for as long as a test
// needs it, however fast or slow the machine. A held download is silent, so
// the service's yt-dlp needs a --socket-timeout longer than the hold.
class HeldFile {
 public:
  explicit HeldFile(const std::string& name);
  std::string Url() const { return server_.Url("/held.mp4"); }
  void Release() const { gate_.Open(); }

 private:
  testserver::Gate gate_;
  testserver::TestHttpServer server_;  // after gate_: its routes wait on it
};

// A program run to its end with its output in files of `dir` (NAME.out,
// NAME.err), `environment` laid over the test's own (an empty value unsets
// the variable). Killed, with its group, when it outlives `limit`.
struct Finished {
  int code = -1;  // -1: killed or not started
  std::string out;
  std::string err;
};
Finished RunToEnd(const std::vector<std::string>& argv, const std::string& dir, const std::string& name,
                  const std::map<std::string, std::string>& environment = {},
                  std::chrono::seconds limit = std::chrono::seconds(60));

// A server program started for a test that prints its port as the first line
// on stdout; stopped (SIGTERM, then SIGKILL) and reaped at the end.
class ChildServer {
 public:
  ChildServer(const std::vector<std::string>& argv, const std::string& dir, const std::string& name);
  ~ChildServer();
  ChildServer(const ChildServer&) = delete;
  ChildServer& operator=(const ChildServer&) = delete;
  int Port() const { return port_; }  // 0 when it did not come up
  std::string Errors() const;

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  int port_ = 0;
  std::string err_;
};

// ffprobe's "format_name=...", "codec_type=...", "codec_name=..." lines.
std::string Probe(const std::string& file);

// The conversion runs the yt-dlp wrapper logged ("run PID" lines).
std::vector<pid_t> Runs(const std::string& runLog);
// True while any process of the group runs (zombies do not count).
bool GroupAlive(pid_t group);
// Whether every process of the group has ended within a few seconds: a
// killed group takes a moment to go.
bool GroupGone(pid_t group);
// Names in the cache's jobs/ folder.
std::vector<std::string> JobFolders(const std::filesystem::path& cache);
// Whether the cache's jobs/ folder empties within a few seconds: the service
// deletes finished jobs' files off its main loop.
bool JobFoldersGone(const std::filesystem::path& cache);

// The port of a service that has found its tools; 0 when it did not start.
int StartedPort(Service& service);

// A service of the test's own on a scratch cache folder, in front of a fresh
// site. The fixtures differ in the arguments and environment they launch it
// with, not in how they reach it.
class SiteService : public testing::Test {
 protected:
  // Starts the service in the scratch folder and waits until it has found
  // its tools; fails the test when it does not start.
  void Launch(const std::vector<std::string>& args, const std::map<std::string, std::string>& environment);
  std::string cache() const { return scratch_.File("cache"); }
  // The file's address as the query answers it.
  std::string Address(const std::string& id) const;
  Reply Query(const std::string& typed) { return Http(port_, "GET", QueryTarget(typed)); }
  bool Cached(const std::string& id) const;

  testfiles::ScratchDir scratch_;
  VideoSite site_;
  std::unique_ptr<Service> service_;
  int port_ = 0;
};

// The service's arguments for a test: a free port, the cache, the site's
// pages, the yt-dlp wrapper, and `extra`.
std::vector<std::string> ServiceArgs(const std::string& cache, const VideoSite& site,
                                     const std::vector<std::string>& extra = {});
// The wrapper's environment with its run log at `runLog`.
std::map<std::string, std::string> WrapperEnvironment(const std::string& runLog);

// A folder for --ffmpeg whose ffmpeg (ffmpeg-hold.sh) writes its PID into
// `pidFile` when it starts on files, and then waits (a minute at most)
// until the file `release` exists before it runs the real one; ffprobe is
// the real one. `Option()` is the service's argument, `Environment()` what
// the service passes on to it.
class HeldFfmpeg {
 public:
  explicit HeldFfmpeg(const std::filesystem::path& folder);
  std::string Option() const;
  std::map<std::string, std::string> Environment(const std::string& pidFile, const std::string& release = "") const;

 private:
  std::filesystem::path folder_;
};

}  // namespace conversion
