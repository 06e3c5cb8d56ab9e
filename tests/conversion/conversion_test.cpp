// The service converting videos of a local "video site" (nginx on
// 127.0.0.1, media made by ffmpeg at test time) with the real yt-dlp and
// ffmpeg. A wrapper in front of yt-dlp logs each run and then runs it as it is.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "tests/conversion/conversion_harness.h"
#include "tests/support/test_files.h"
#include "tests/support/test_http_server.h"

namespace {

using namespace conversion;
using testfiles::ReadFile;
using testfiles::ScratchDir;
namespace fs = std::filesystem;

constexpr auto WAIT = std::chrono::seconds(60);

// A service on a fresh cache folder in front of a fresh site.
class Conversion : public SiteService {
 protected:
  void Start(const std::vector<std::string>& extra = {}, std::map<std::string, std::string> environment = {}) {
    auto env = WrapperEnvironment(runLog());
    env.insert(environment.begin(), environment.end());
    Launch(ServiceArgs(cache(), site_, extra), env);
  }
  std::string runLog() const { return scratch_.File("runs.log"); }
  // The program's way: the query's address, then the file behind its redirect.
  Reply Fetch(const std::string& id) {
    const Reply redirect = Http(port_, "GET", "/get/" + id + ".mp4");
    if (redirect.status != 302) return redirect;
    return Http(port_, "GET", "/media/" + id + ".mp4");
  }
  std::string Saved(const Reply& reply) const {
    const std::string path = scratch_.File("saved.mp4");
    testfiles::WriteFile(path, reply.body);
    return path;
  }
};

// Each kind of the site's videos ends as one MP4 with its streams.
TEST_F(Conversion, SiteFormatsEndAsOneMp4WithTheirStreams) {
  Start();
  for (const auto& c : SiteFormats()) {
    SCOPED_TRACE(c.id);
    site_.VideoPage(c.id, c.source, c.type);
    const Reply query = Query(std::string("https://www.youtube.com/watch?v=") + c.id);
    ASSERT_EQ(query.status, 200);
    EXPECT_EQ(query.body, Address(c.id));
    const Reply file = Fetch(c.id);
    ASSERT_EQ(file.status, 200) << file.head;
    EXPECT_EQ(file.Header("Content-Length"), std::to_string(file.body.size()));
    const std::string probe = Probe(Saved(file));
    for (const auto& line : c.probe) EXPECT_NE(probe.find(line + "\n"), std::string::npos) << line << " in\n" << probe;
    EXPECT_TRUE(Cached(c.id));
    EXPECT_EQ(ReadFile(fs::path(cache()) / (std::string(c.id) + ".mp4")), file.body);
  }
  // The progressive file is fetched, not re-encoded.
  EXPECT_EQ(ReadFile(fs::path(cache()) / "progressive.mp4"), ReadFile(SiteFile("prog.mp4")));
  EXPECT_EQ(Runs(runLog()).size(), 3u);
  EXPECT_TRUE(JobFoldersGone(cache()));
  EXPECT_NE(service_->Log().find("job progressive converted in "), std::string::npos) << service_->Log();
}

struct FailCase {
  const char* id;
  std::string page;  // empty: no page (the site answers 404)
  bool answered;     // the query answers the address (yt-dlp found a video first)
  int status;        // of the file's address
};

// Every failure leaves nothing behind: no file, no job folder, no process.
TEST_F(Conversion, FailuresAnswerTheirStatusAndLeaveNothing) {
  // A file that stops halfway and then stays silent.
  testserver::TestHttpServer stalling;
  const std::string whole = ReadFile(SiteFile("prog.mp4"));
  stalling.Route("/stall.mp4", [&whole](testserver::Connection& c) {
    c.Send("HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\nContent-Length: " + std::to_string(whole.size()) +
           "\r\n\r\n" + whole.substr(0, whole.size() / 2));
    c.Stall();
  });
  const auto videoPage = [](const std::string& source, const std::string& type) {
    return "<html><body><video><source src=\"" + source + "\" type=\"" + type + "\"></video></body></html>";
  };
  const FailCase cases[] = {
      {"noVideoHere", "<html><body><p>Nothing to watch.</p></body></html>", false, 404},
      {"missingPage", "", false, 404},
      {"stallsMidFi", videoPage(stalling.Url("/stall.mp4"), "video/mp4"), true, 502},
      {"dashWithHol", videoPage("/media/dash-hole/manifest.mpd", "application/dash+xml"), true, 502},
  };
  Start({"--socket-timeout=2"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    if (!c.page.empty()) site_.Page(c.id, c.page);
    const Reply query = Query(c.id);
    ASSERT_EQ(query.status, 200);
    EXPECT_EQ(query.body, c.answered ? Address(c.id) : "");
    EXPECT_EQ(Http(port_, "GET", "/media/" + std::string(c.id) + ".mp4").status, c.status);
    EXPECT_EQ(Http(port_, "HEAD", "/get/" + std::string(c.id) + ".mp4").status, c.status);
    EXPECT_FALSE(Cached(c.id));
    EXPECT_TRUE(JobFoldersGone(cache()));
    const auto runs = Runs(runLog());
    ASSERT_FALSE(runs.empty());
    EXPECT_TRUE(GroupGone(runs.back())) << "group " << runs.back();
    EXPECT_NE(service_->Log().find("job " + std::string(c.id) + " "), std::string::npos);
  }
}

// Every form a user pastes names the same video; a cached video starts no
// yt-dlp. What must be refused starts nothing either.
TEST_F(Conversion, PastedAddressesNameTheVideoAndBadInputIsRefused) {
  fs::create_directories(cache());
  fs::copy_file(SiteFile("prog.mp4"), fs::path(cache()) / "dQw4w9WgXcQ.mp4");
  Start();
  const std::string pasted[] = {
      "dQw4w9WgXcQ",
      "%20%20dQw4w9WgXcQ%20",
      "https://www.youtube.com/watch?v=dQw4w9WgXcQ&t=30s",
      "https://www.youtube.com/watch?feature=share&v=dQw4w9WgXcQ",
      "www.youtube.com/watch?v=dQw4w9WgXcQ",
      "youtube.com/watch?v=dQw4w9WgXcQ",
      "http://m.youtube.com/watch?v=dQw4w9WgXcQ",
      "https://music.youtube.com/watch?v=dQw4w9WgXcQ&list=RDx",
      "https://youtu.be/dQw4w9WgXcQ",
      "youtu.be/dQw4w9WgXcQ?si=abc",
      "https://www.youtube.com/shorts/dQw4w9WgXcQ",
      "https://www.youtube.com/embed/dQw4w9WgXcQ?start=3",
  };
  for (const auto& typed : pasted) {
    const Reply reply = Query(typed);
    EXPECT_EQ(reply.status, 200) << typed;
    EXPECT_EQ(reply.body, Address("dQw4w9WgXcQ")) << typed;
  }
  // A "#" in a pasted address cuts the rest off on the program's side.
  EXPECT_EQ(Http(port_, "GET", "/vd/vd.php?vid=https://youtu.be/dQw4w9WgXcQ").body, Address("dQw4w9WgXcQ"));

  const std::string refused[] = {
      "dQw4w9WgXc",  // too short
      "dQw4w9WgXcQQ",
      "../dQw4w9WgXcQ",
      "..%2FdQw4w9WgXc",
      "dQw4w9WgXcQ%00",
      "dQw4w%20w9WgXcQ",
      "https://evil.example/watch?v=dQw4w9WgXcQ",
      "https://www.youtube.com/watch?x=dQw4w9WgXcQ",
  };
  for (const auto& typed : refused) {
    const Reply reply = Query(typed);
    EXPECT_EQ(reply.status, 200) << typed;
    EXPECT_EQ(reply.body, "") << typed;
  }
  // Another agent (a web page's request) or another Host (a rebound name).
  EXPECT_EQ(Http(port_, "GET", QueryTarget("aaaaaaaaaaa"), {"Host: 127.0.0.1", "User-Agent: Mozilla/5.0"}).status, 403);
  EXPECT_EQ(Http(port_, "GET", QueryTarget("aaaaaaaaaaa"), {"Host: 127.0.0.1"}).status, 403);
  EXPECT_EQ(Http(port_, "GET", QueryTarget("aaaaaaaaaaa"), {"Host: evil.example", "User-Agent: QX@INET"}).status, 403);
  EXPECT_EQ(Http(port_, "GET", "/media/dQw4w9WgXcQ.mp4", {"Host: evil.example:" + std::to_string(port_)}).status, 403);
  EXPECT_TRUE(Runs(runLog()).empty());

  // The cached file goes out at once with its length.
  const Reply head = Http(port_, "HEAD", "/media/dQw4w9WgXcQ.mp4");
  EXPECT_EQ(head.Header("Content-Length"), std::to_string(fs::file_size(SiteFile("prog.mp4"))));
}

// Two requests for one ID while the site holds its conversion make one
// run; the address answers without a length while it runs, with it after.
TEST_F(Conversion, RequestsForOneIdJoinOneRun) {
  const HeldFile held("prog.mp4");
  site_.VideoPage("slowJoined1", held.Url(), "video/mp4");
  Start({"--socket-timeout=60"});
  Reply first, second;
  std::thread one([&] { first = Query("slowJoined1"); });
  std::thread two([&] { second = Query("https://youtu.be/slowJoined1"); });
  one.join();
  two.join();
  EXPECT_EQ(first.body, Address("slowJoined1"));
  EXPECT_EQ(second.body, Address("slowJoined1"));
  const Reply during = Http(port_, "HEAD", "/media/slowJoined1.mp4");
  EXPECT_EQ(during.status, 200);
  EXPECT_FALSE(during.HasHeader("Content-Length")) << during.head;
  EXPECT_EQ(Runs(runLog()).size(), 1u);
  // A client that gives up while the file is held back (the user went away):
  // the conversion goes on for the others.
  EXPECT_EQ(Http(port_, "GET", "/media/slowJoined1.mp4", {"Host: 127.0.0.1"}, std::chrono::seconds(1)).status, 0);

  held.Release();
  const Reply file = Fetch("slowJoined1");
  ASSERT_EQ(file.status, 200);
  EXPECT_TRUE(file.body == ReadFile(SiteFile("prog.mp4")));
  EXPECT_EQ(Http(port_, "HEAD", "/media/slowJoined1.mp4").Header("Content-Length"), std::to_string(file.body.size()));
  EXPECT_EQ(Runs(runLog()).size(), 1u);
}

// With --jobs=1 a second ID waits its turn: its query is answered at once,
// its yt-dlp starts only when the first ends.
TEST_F(Conversion, JobsLimitMakesTheSecondIdWait) {
  const HeldFile held("prog.mp4");
  site_.VideoPage("slowFirst01", held.Url(), "video/mp4");
  site_.VideoPage("quickSecond", "/media/prog.mp4", "video/mp4");
  Start({"--jobs=1", "--socket-timeout=60"});
  EXPECT_EQ(Query("slowFirst01").body, Address("slowFirst01"));
  EXPECT_EQ(Query("quickSecond").body, Address("quickSecond"));
  EXPECT_EQ(Runs(runLog()).size(), 1u);
  EXPECT_FALSE(Http(port_, "HEAD", "/media/quickSecond.mp4").HasHeader("Content-Length"));

  held.Release();
  EXPECT_EQ(Fetch("quickSecond").status, 200);
  EXPECT_TRUE(Cached("slowFirst01"));
  EXPECT_EQ(Runs(runLog()).size(), 2u);
}

// The least recently served file goes first: the oldest file, once served,
// stays, and the one served longest ago goes.
TEST_F(Conversion, EvictionRemovesTheLeastRecentlyServed) {
  const std::uint64_t size = fs::file_size(SiteFile("prog.mp4"));
  fs::create_directories(cache());
  for (const std::string id : {"oldestFile1", "middleFile1"})
    fs::copy_file(SiteFile("prog.mp4"), fs::path(cache()) / (id + ".mp4"));
  const auto now = fs::file_time_type::clock::now();
  fs::last_write_time(fs::path(cache()) / "oldestFile1.mp4", now - std::chrono::hours(2));
  fs::last_write_time(fs::path(cache()) / "middleFile1.mp4", now - std::chrono::hours(1));
  site_.VideoPage("newestFile1", "/media/prog.mp4", "video/mp4");
  // Room for two and a half files: the third one pushes one out.
  Start({"--cache-size=" + std::to_string(size * 5 / 2), "--max-filesize=" + std::to_string(size * 2)});
  EXPECT_EQ(Http(port_, "GET", "/media/oldestFile1.mp4").status, 200);
  EXPECT_EQ(Query("newestFile1").body, Address("newestFile1"));
  EXPECT_EQ(Fetch("newestFile1").status, 200);
  EXPECT_TRUE(Cached("oldestFile1"));
  EXPECT_FALSE(Cached("middleFile1"));
  EXPECT_TRUE(Cached("newestFile1"));
}

// A new file never makes room by going itself: with the only older file
// being sent, the cache stays above its limit for a while rather than
// evict the file whose address the client was just told.
TEST_F(Conversion, ANewFileIsNeverTheOneEvicted) {
  const std::uint64_t size = fs::file_size(SiteFile("prog.mp4"));
  fs::create_directories(cache());
  fs::copy_file(SiteFile("prog.mp4"), fs::path(cache()) / "sentSlowly1.mp4");
  site_.VideoPage("justMade001", "/media/prog.mp4", "video/mp4");
  // Room for one and a half files; the old one is sent at a crawl.
  Start({"--cache-size=" + std::to_string(size * 3 / 2), "--max-filesize=" + std::to_string(size),
         "--rate=" + std::to_string(size / 20)});
  // The old file is being sent once its head has come; the rest is left
  // waiting in the connection.
  const testsupport::UniqueFd connection = testsupport::ConnectLoopback(port_);
  const int slow = connection.get();
  ASSERT_GE(slow, 0);
  const std::string request = "GET /media/sentSlowly1.mp4 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  ASSERT_EQ(send(slow, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  std::string head;
  char c = 0;
  while (head.find("\r\n\r\n") == std::string::npos && recv(slow, &c, 1, 0) == 1) head += c;
  ASSERT_TRUE(head.starts_with("HTTP/1.1 200")) << head;

  EXPECT_EQ(Query("justMade001").body, Address("justMade001"));
  ASSERT_TRUE(
      WaitFor([&] { return service_->Log().find("job justMade001 converted") != std::string::npos; }, WAIT, POLL));
  EXPECT_TRUE(Cached("justMade001"));
  EXPECT_EQ(Http(port_, "GET", "/get/justMade001.mp4").status, 302);
  EXPECT_TRUE(Cached("sentSlowly1"));
}

// A yt-dlp that hangs when asked its version neither keeps the service from
// answering nor holds it for ever: the banner, the status page and the media
// folder answer at once, the conversion query once the tool has had its
// time (20 s) and counts as missing.
TEST_F(Conversion, AToolThatHangsAtStartHoldsNothingForEver) {
  const fs::path hanging = scratch_.path() / "yt-dlp";
  testfiles::WriteFile(hanging, "#!/bin/sh\nexec /usr/bin/sleep 600\n");
  fs::permissions(hanging, fs::perms::owner_all);
  fs::create_directories(scratch_.path() / "media");
  fs::copy_file(SiteFile("prog.mp4"), scratch_.path() / "media" / "localFile01.mp4");
  // Not the fixture's start, which waits for the tools.
  service_ = std::make_unique<Service>(
      ServiceArgs(cache(), site_, {"--yt-dlp=" + hanging.string(), "--media=" + (scratch_.path() / "media").string()}),
      scratch_.path().string());
  port_ = service_->Port();
  ASSERT_GT(port_, 0);
  const auto asked = Clock::now();
  EXPECT_EQ(Http(port_, "GET", "/ad.png").status, 200);
  EXPECT_NE(Http(port_, "GET", "/").body.find("Starting: looking for yt-dlp"), std::string::npos);
  EXPECT_EQ(Query("localFile01").body, Address("localFile01"));
  EXPECT_LT(Clock::now() - asked, std::chrono::seconds(15)) << "the service did not answer while it looked";
  EXPECT_EQ(Query("dQw4w9WgXcQ").body, "");
  EXPECT_NE(service_->Log().find("conversion: off, no yt-dlp"), std::string::npos) << service_->Log();
  EXPECT_EQ(service_->Stop(SIGTERM), 0);
}

// A cache folder deleted under the running service is made again, and the
// next conversion works.
TEST_F(Conversion, ACacheFolderDeletedWhileRunningIsMadeAgain) {
  Start();
  fs::remove_all(cache());
  site_.VideoPage("afterGone01", "/media/prog.mp4", "video/mp4");
  EXPECT_EQ(Query("afterGone01").body, Address("afterGone01"));
  EXPECT_EQ(Fetch("afterGone01").status, 200);
  EXPECT_TRUE(Cached("afterGone01"));
}

// SIGTERM while ffmpeg merges: nothing of the run's group is left, no job
// folder either.
TEST_F(Conversion, TermWhileFfmpegRunsLeavesNoProcessAndNoJobFolder) {
  const HeldFfmpeg heldFfmpeg(scratch_.path() / "tools");
  const std::string pidFile = scratch_.File("ffmpeg.pid");
  site_.VideoPage("mergeHeld01", "/media/dash/manifest.mpd", "application/dash+xml");
  Start({heldFfmpeg.Option()}, heldFfmpeg.Environment(pidFile));
  EXPECT_EQ(Query("mergeHeld01").body, Address("mergeHeld01"));
  ASSERT_TRUE(WaitFor([&] { return !ReadFile(pidFile).empty(); }, WAIT, POLL)) << service_->Log();
  const pid_t ffmpeg = std::stoi(ReadFile(pidFile));
  const pid_t group = Runs(runLog()).at(0);
  ASSERT_EQ(kill(ffmpeg, 0), 0);
  ASSERT_EQ(getpgid(ffmpeg), group);
  ASSERT_EQ(JobFolders(cache()).size(), 1u);

  EXPECT_EQ(service_->Stop(SIGTERM), 0);
  EXPECT_TRUE(GroupGone(group)) << "group " << group;
  EXPECT_TRUE(JobFoldersGone(cache()));
  EXPECT_FALSE(Cached("mergeHeld01"));
}

// However the service ends, nothing it started stays behind: SIGHUP ends it
// as cleanly as SIGTERM, and SIGKILL, which skips every shutdown, still
// takes yt-dlp and the ffmpeg it started with it within 2 s.
TEST_F(Conversion, NoProcessOutlivesTheServiceWhateverEndsIt) {
  const HeldFfmpeg heldFfmpeg(scratch_.path() / "tools");
  for (const int signal : {SIGHUP, SIGKILL}) {
    SCOPED_TRACE(strsignal(signal));
    const std::string pidFile = scratch_.File("ffmpeg.pid");
    fs::remove(pidFile);
    fs::remove(runLog());
    const std::string id = signal == SIGHUP ? "hangupHeld1" : "killedHeld1";
    site_.VideoPage(id, "/media/dash/manifest.mpd", "application/dash+xml");
    Start({heldFfmpeg.Option()}, heldFfmpeg.Environment(pidFile));
    EXPECT_EQ(Query(id).body, Address(id));
    ASSERT_TRUE(WaitFor([&] { return !ReadFile(pidFile).empty(); }, WAIT, POLL)) << service_->Log();
    const pid_t ffmpeg = std::stoi(ReadFile(pidFile));
    const pid_t group = Runs(runLog()).at(0);
    ASSERT_EQ(getpgid(ffmpeg), group);

    const int code = service_->Stop(signal);
    if (signal == SIGHUP) {
      EXPECT_EQ(code, 0);
      EXPECT_TRUE(JobFoldersGone(cache()));
    }
    EXPECT_TRUE(WaitFor([&] { return kill(ffmpeg, 0) != 0 && !GroupAlive(group); }, std::chrono::seconds(2), POLL))
        << "ffmpeg " << ffmpeg << " or its group " << group << " outlived the service";
    service_.reset();
  }
  // The next start clears what the killed one left.
  Start();
  EXPECT_TRUE(JobFoldersGone(cache()));
}

// yt-dlp that says nothing for --query-wait (20 s unless told) still lets the
// query be answered in time (the program gives up after 60 s): with the
// address.
TEST_F(Conversion, QueryIsAnsweredWhileYtDlpStaysSilent) {
  testserver::TestHttpServer silent;
  silent.Route("/watch", testserver::answers::Stall("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n<html>"));
  ScratchDir dir;
  Service service(
      {"--listen=127.0.0.1:0", "--cache=" + dir.File("cache"), "--video-page=" + silent.Url("/watch?v={id}"),
       "--yt-dlp=" YTLS_YTDLP_WRAPPER, "--socket-timeout=120", "--query-wait=1"},
      dir.path().string(), WrapperEnvironment(dir.File("runs.log")));
  const int port = StartedPort(service);
  ASSERT_GT(port, 0);
  const Reply reply = Http(port, "GET", QueryTarget("silentSite1"), {"Host: 127.0.0.1", "User-Agent: QX@INET"},
                           std::chrono::seconds(50));
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "http://127.0.0.1:" + std::to_string(port) + "/get/silentSite1.mp4");
  const auto runs = Runs(dir.File("runs.log"));
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_TRUE(GroupAlive(runs[0]));  // still waiting for the page
  EXPECT_EQ(service.Stop(SIGINT), 0);
  EXPECT_TRUE(GroupGone(runs[0])) << "group " << runs[0];
  EXPECT_TRUE(JobFoldersGone(dir.File("cache")));
}

// A stop while a query waits for yt-dlp: the service ends with exit code 0,
// the query gets no address, nothing of the run is left.
TEST_F(Conversion, TermWhileAQueryIsHeldEndsCleanly) {
  testserver::TestHttpServer silent;
  silent.Route("/watch", testserver::answers::Stall("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n<html>"));
  ScratchDir dir;
  Service service({"--listen=127.0.0.1:0", "--cache=" + dir.File("cache"),
                   "--video-page=" + silent.Url("/watch?v={id}"), "--yt-dlp=" YTLS_YTDLP_WRAPPER},
                  dir.path().string(), WrapperEnvironment(dir.File("runs.log")));
  const int port = StartedPort(service);
  ASSERT_GT(port, 0);
  Reply reply;
  std::thread query([&] { reply = Http(port, "GET", QueryTarget("heldQuery01")); });
  ASSERT_TRUE(WaitFor([&] { return !silent.RequestsFor("/watch").empty(); }, WAIT, POLL));
  const pid_t group = Runs(dir.File("runs.log")).at(0);
  EXPECT_EQ(service.Stop(SIGTERM), 0);
  query.join();
  // A clean end: the held query is answered, with no address, before the
  // service goes.
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "");
  EXPECT_TRUE(GroupGone(group)) << "group " << group;
  EXPECT_TRUE(JobFoldersGone(dir.File("cache")));
}

// One service per cache folder; job folders a killed run left are removed
// at start; --no-convert converts nothing.
TEST_F(Conversion, CacheFolderIsLockedAndCleanedAtStart) {
  fs::create_directories(fs::path(cache()) / "jobs" / "leftover-abc123");
  testfiles::WriteFile(fs::path(cache()) / "jobs" / "leftover-abc123" / "video.f1.mp4.part", "partial");
  Start();
  EXPECT_TRUE(JobFoldersGone(cache()));

  ScratchDir other;
  Service second(ServiceArgs(cache(), site_), other.path().string(), WrapperEnvironment(runLog()));
  EXPECT_EQ(second.WaitForExit(), 1);
  EXPECT_NE(second.Requests().find("in use by another yt-local-service"), std::string::npos) << second.Requests();

  Service off(ServiceArgs(other.File("cache"), site_, {"--no-convert"}), other.path().string(),
              WrapperEnvironment(runLog()));
  const int port = off.Port();
  ASSERT_GT(port, 0);
  EXPECT_EQ(Http(port, "GET", QueryTarget("dQw4w9WgXcQ")).body, "");
  EXPECT_TRUE(Runs(runLog()).empty());
  EXPECT_FALSE(fs::exists(other.File("cache")));
}

// The start-up log names the tools; an old yt-dlp or no JavaScript runtime
// gets the line that says what the site needs and where to get it.
TEST_F(Conversion, StartUpLogSaysWhatTheSiteNeeds) {
  for (const std::string version : {"2023.03.04", "2025.11.12"}) {
    SCOPED_TRACE(version);
    ScratchDir dir;
    // No deno and no node 22 on this PATH.
    Service service(ServiceArgs(dir.File("cache"), site_), dir.path().string(),
                    {{"YTLS_FAKE_VERSION", version}, {"YTLS_REAL_YTDLP", YTLS_REAL_YTDLP}, {"PATH", "/usr/bin:/bin"}});
    ASSERT_GT(service.Port(), 0);
    ASSERT_TRUE(WaitFor([&] { return service.Log().find("conversion: on") != std::string::npos; }, WAIT, POLL));
    const std::string log = service.Log();
    EXPECT_NE(log.find("yt-dlp (--yt-dlp): yt-dlp " + version + " at " YTLS_YTDLP_WRAPPER), std::string::npos) << log;
    EXPECT_NE(log.find("warning: the video site needs yt-dlp 2025.11.12 or newer with deno 2.3+ or node 22+"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("pipx install 'yt-dlp[default]'"), std::string::npos) << log;
  }
}

TEST(ConversionOptions, BadValuesAreRefused) {
  const std::vector<std::string> bad[] = {
      {"--jobs=0"},
      {"--jobs=x"},
      {"--cache-size=0"},
      {"--cache-size=12Q"},
      {"--max-filesize=-1"},
      {"--job-timeout=0"},
      {"--socket-timeout=soon"},
      {"--video-page=http://127.0.0.1/watch"},
      // No video that large could be kept.
      {"--cache-size=1M", "--max-filesize=2M"},
      {"--update=sometimes"},
      {"--update-interval=0"},
      {"--release-site=http://github.com"},
      {"--release-site=https://user@github.com"},
  };
  for (const auto& args : bad) {
    ScratchDir dir;
    std::vector<std::string> all{"--listen=127.0.0.1:0", "--cache=" + dir.File("cache")};
    all.insert(all.end(), args.begin(), args.end());
    Service service(all, dir.path().string());
    EXPECT_EQ(service.WaitForExit(), 2) << args[0];
  }
}

}  // namespace
