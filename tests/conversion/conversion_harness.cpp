/*
 * Helpers behind the conversion tests: launching the service on a scratch folder, serving a local
 * video site through nginx and a held test server, running child programs with bounded waits, and
 * reading back what processes and the cache left behind. SiteService::Launch builds the Service,
 * and Query, Address and Cached then use its port and cache folder. RunToEnd and ChildServer spawn
 * through SpawnLogged and, on timeout or stop, signal the whole group -pid. GroupAlive scans /proc
 * once, while GroupGone and JobFoldersGone repeat a check every POLL until it holds or a few
 * seconds pass.
 */
#include "tests/conversion/conversion_harness.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/spawn_logged.h"

namespace conversion {

namespace fs = std::filesystem;

using testfiles::ReadFile;

// The typed text is appended as it stands, without escaping, so tests pass their own
// percent-escapes (e.g. "%20%20dQw4w9WgXcQ%20").
std::string QueryTarget(const std::string& typed) { return "/vd/vd.php?vid=" + typed + "&vformat=mp4"; }

// Port() is read only once Started() holds; otherwise 0, which makes callers' ASSERT_GT fail.
int StartedPort(Service& service) { return service.Started() ? service.Port() : 0; }

void SiteService::Launch(const std::vector<std::string>& args, const std::map<std::string, std::string>& environment) {
  service_ = std::make_unique<Service>(args, scratch_.path().string(), environment);
  port_ = StartedPort(*service_);
  // The service's Requests() text is printed with a failed start.
  ASSERT_GT(port_, 0) << service_->Requests();
}

std::string SiteService::Address(const std::string& id) const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/get/" + id + ".mp4";
}

bool SiteService::Cached(const std::string& id) const { return fs::exists(fs::path(cache()) / (id + ".mp4")); }

namespace {

// /watch?v=ID is answered from page-ID.html through try_files, 404 when no page was added; /media/
// serves YTLS_SITE_DIR with MIME types for mp4, webm and mpd.
std::string SiteServerBlock() {
  const std::string site = YTLS_SITE_DIR;
  return "location = /watch { default_type text/html; try_files /page-$arg_v.html =404; }\n"
         "location /media/ { alias " +
         site +
         "/; types { video/mp4 mp4; video/webm webm; "
         "application/dash+xml mpd; } }\n";
}

}  // namespace

VideoSite::VideoSite() : server_(SiteServerBlock()) {}

void VideoSite::Page(const std::string& id, const std::string& html) const {
  server_.AddFile("page-" + id + ".html", html);
}

void VideoSite::VideoPage(const std::string& id, const std::string& source, const std::string& type) const {
  // An empty type leaves the attribute out rather than writing type="".
  const std::string typeAttribute = type.empty() ? "" : " type=\"" + type + "\"";
  Page(id, "<!DOCTYPE html><html><head><title>Video " + id + "</title></head><body><video controls><source src=\"" +
               source + "\"" + typeAttribute + "></video></body></html>\n");
}

namespace {

// Waits up to `limit` for the end of `pid`; its exit code, or -1 after
// killing its group when it did not end (or ended by a signal).
int ReapWithin(pid_t pid, std::chrono::milliseconds limit) {
  int status = 0;
  // Non-blocking waitpid is retried every POLL; it is true once the child has been reaped.
  bool ended = WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, limit, POLL);
  if (!ended) {
    // The negative pid signals the whole process group, so children such as ffmpeg go too; the
    // blocking waitpid then reaps the leader.
    kill(-pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
  }
  // A child ended by a signal also gives -1, the same as a timeout.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

Finished RunToEnd(const std::vector<std::string>& argv, const std::string& dir, const std::string& name,
                  const std::map<std::string, std::string>& environment, std::chrono::seconds limit) {
  const std::string out = dir + "/" + name + ".out", err = dir + "/" + name + ".err";
  Finished finished;
  const pid_t pid = testsupport::SpawnLogged(argv, out, err, environment, true);
  // When the spawn fails, code stays -1, but both output files are still read.
  if (pid > 0) finished.code = ReapWithin(pid, limit);
  finished.out = ReadFile(out);
  finished.err = ReadFile(err);
  return finished;
}

ChildServer::ChildServer(const std::vector<std::string>& argv, const std::string& dir, const std::string& name)
    : err_(dir + "/" + name + ".err") {
  const std::string out = dir + "/" + name + ".out";
  pid_ = testsupport::SpawnLogged(argv, out, err_, {}, true);
  if (pid_ <= 0) return;
  WaitFor(
      [&] {
        const std::string text = ReadFile(out);
        // The port is parsed only once a whole line is in the file, so a half-written number is
        // never taken; atoi stops at the newline.
        if (text.find('\n') != std::string::npos) port_ = std::atoi(text.c_str());
        if (port_ > 0) return true;
        // A child that exits before printing a port ends the wait early, and reaped_ keeps the
        // destructor from signalling a pid that is no longer its own.
        reaped_ = waitpid(pid_, nullptr, WNOHANG) == pid_;
        return reaped_;
      },
      std::chrono::seconds(20), POLL);
}

ChildServer::~ChildServer() {
  if (pid_ <= 0 || reaped_) return;
  // SIGTERM goes to the group; ReapWithin turns to SIGKILL after 5 s.
  kill(-pid_, SIGTERM);
  ReapWithin(pid_, std::chrono::seconds(5));
}

std::string ChildServer::Errors() const { return ReadFile(err_); }

std::string SiteFile(const std::string& name) { return std::string(YTLS_SITE_DIR) + "/" + name; }

HeldFile::HeldFile(const std::string& name) {
  // The handler holds a copy of gate_ and the file's bytes, read once here.
  server_.Route("/held.mp4", [gate = gate_, bytes = ReadFile(SiteFile(name))](testserver::Connection& c) {
    const std::string head =
        "HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\nContent-Length: " + std::to_string(bytes.size()) +
        "\r\nConnection: close\r\n\r\n";
    if (c.request().method == "HEAD") {
      c.Send(head);
      return;
    }
    // E.g. a 1000-byte file: the head and bytes 0–499 go at once, 500–999 only once the gate
    // opens; a HEAD gets the full Content-Length and no body.
    const std::size_t half = bytes.size() / 2;
    // When the first send or the wait fails, the second half is never sent.
    if (c.Send(head + bytes.substr(0, half)) && c.WaitFor(gate)) c.Send(bytes.substr(half));
  });
}

const std::vector<SiteFormat>& SiteFormats() {
  static const std::vector<SiteFormat> formats{
      {"dashSplit01",
       "/media/dash/manifest.mpd",
       "application/dash+xml",
       {"format_name=mov,mp4,m4a,3gp,3g2,mj2", "codec_name=h264", "codec_type=video", "codec_name=aac",
        "codec_type=audio"}},
      {"progressive",
       "/media/prog.mp4",
       "video/mp4",
       {"format_name=mov,mp4,m4a,3gp,3g2,mj2", "codec_name=h264", "codec_name=aac"}},
      {"vp9webmOpus",
       "/media/vp9.webm",
       "video/webm",
       {"format_name=mov,mp4,m4a,3gp,3g2,mj2", "codec_name=vp9", "codec_name=opus"}},
  };
  return formats;
}

std::string Probe(const std::string& file) {
  const std::string command =
      "ffprobe -v error -show_entries format=format_name:stream=codec_type,codec_name "
      "-of default=noprint_wrappers=1 '" +
      file + "' 2>&1";
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
    pclose(pipe);
  }
  return out;
}

std::vector<pid_t> Runs(const std::string& runLog) {
  std::vector<pid_t> runs;
  std::ifstream in(runLog);
  std::string word;
  pid_t pid;
  while (in >> word >> pid) runs.push_back(pid);
  return runs;
}

bool GroupAlive(pid_t group) {
  // A killed process whose parent is gone stays a zombie until init reaps
  // it; it runs nothing, so only the others count.
  std::error_code ignored;
  // An unreadable /proc gives no entries through the ignored error code, so the group counts as
  // not alive.
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ignored)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = ReadFile(entry.path() / "stat");
    // The command name sits in parentheses and may hold spaces or ')', so state, parent and
    // process group are parsed after the last ')'.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int parent = 0, processGroup = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d %d", &state, &parent, &processGroup) != 3) continue;
    if (processGroup == group && state != 'Z') return true;
  }
  return false;
}

bool GroupGone(pid_t group) {
  return WaitFor([&] { return !GroupAlive(group); }, std::chrono::seconds(5), POLL);
}

std::vector<std::string> JobFolders(const std::filesystem::path& cache) {
  std::vector<std::string> names;
  std::error_code ignored;
  // A missing jobs folder gives an empty list, which JobFoldersGone counts as gone.
  for (const auto& entry : std::filesystem::directory_iterator(cache / "jobs", ignored))
    names.push_back(entry.path().filename().string());
  return names;
}

bool JobFoldersGone(const std::filesystem::path& cache) {
  return WaitFor([&] { return JobFolders(cache).empty(); }, std::chrono::seconds(10), POLL);
}

std::vector<std::string> ServiceArgs(const std::string& cache, const VideoSite& site,
                                     const std::vector<std::string>& extra) {
  // Port 0 lets the system choose a free port; `extra` follows these arguments.
  std::vector<std::string> args{"--listen=127.0.0.1:0", "--cache=" + cache, "--video-page=" + site.PageTemplate(),
                                "--yt-dlp=" YTLS_YTDLP_WRAPPER, "--socket-timeout=5"};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

std::map<std::string, std::string> WrapperEnvironment(const std::string& runLog) {
  return {{"YTLS_RUN_LOG", runLog}, {"YTLS_REAL_YTDLP", YTLS_REAL_YTDLP}};
}

HeldFfmpeg::HeldFfmpeg(const fs::path& folder) : folder_(folder) {
  fs::create_directories(folder_);
  // create_symlink fails when the link already exists, so each folder serves one HeldFfmpeg.
  fs::create_symlink(YTLS_FFMPEG_HOLD, folder_ / "ffmpeg");
  fs::create_symlink(YTLS_REAL_FFPROBE, folder_ / "ffprobe");
}

std::string HeldFfmpeg::Option() const { return "--ffmpeg=" + (folder_ / "ffmpeg").string(); }

std::map<std::string, std::string> HeldFfmpeg::Environment(const std::string& pidFile,
                                                           const std::string& release) const {
  return {{"YTLS_FFMPEG_PID", pidFile}, {"YTLS_FFMPEG_RELEASE", release}, {"YTLS_REAL_FFMPEG", YTLS_REAL_FFMPEG}};
}

}  // namespace conversion
