// The local conversion service, run as the program finds it: a child process
// on a free port of 127.0.0.1, talked to over raw sockets (to see the exact
// bytes on the wire) and through the download pipeline's own functions.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "download/header_probe.h"
#include "platform/os/url_service.h"
#include "tests/support/http_exchange.h"
#include "tests/support/service_process.h"
#include "tests/support/test_files.h"
#include "tests/support/wait_for.h"

namespace {

using testfiles::ReadFile;
using testfiles::ScratchDir;
using testfiles::WriteFile;
using testsupport::ConnectLoopback;
using testsupport::Exchange;
using testsupport::ParseReply;
using testsupport::Reply;
using testsupport::ServiceProcess;
using testsupport::UniqueFd;
using Clock = std::chrono::steady_clock;

std::string Request(const std::string& method, const std::string& target, const char* version = "HTTP/1.1") {
  return method + " " + target + " " + version + "\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
}

// Split at the end of the head; the whole answer as the head when it has none.
Reply Split(const std::string& raw) {
  Reply reply = ParseReply(raw);
  if (reply.head.empty()) reply.head = raw;
  return reply;
}

std::string StatusLine(const std::string& raw) { return raw.substr(0, raw.find("\r\n")); }

std::string Escape(const std::string& s) {
  return std::regex_replace(s, std::regex(R"([.?*+^$()\[\]{}|\\])"), R"(\$&)");
}

// The arguments of a service that only serves `media`: no converter, so no
// yt-dlp needed, and a scratch cache folder, so no lock on the user's own.
std::vector<std::string> MediaOnly(const ScratchDir& scratch, const std::string& media,
                                   const std::vector<std::string>& extra = {}) {
  std::vector<std::string> args{"--listen", "127.0.0.1:0", "--no-convert", "--cache", scratch.File("cache"),
                                "--media",  media};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

// Bytes that differ from position to position, so that a misplaced piece shows.
std::string PatternBytes(size_t size) {
  std::string bytes(size, '\0');
  uint32_t x = 2463534242u;
  for (auto& b : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<char>(x);
  }
  return bytes;
}

// Every answer forbids framing.
constexpr std::string_view NO_FRAMING = "Content-Security-Policy: frame-ancestors 'none'\r\n";

// Sizes around the service's 256 KiB reading piece.
constexpr size_t CLIP_SIZE = 3 * 256 * 1024 + 17;

class LocalServiceTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    scratch_ = std::make_unique<ScratchDir>();
    std::filesystem::create_directory(scratch_->path() / "media");
    WriteFile(scratch_->path() / "media" / "clip_A-1.mp4", PatternBytes(CLIP_SIZE));
    WriteFile(scratch_->path() / "media" / "piece.mp4", PatternBytes(256 * 1024));
    WriteFile(scratch_->path() / "media" / "one.mp4", "x");
    // Outside the media folder: no ID may reach it.
    WriteFile(scratch_->path() / "secret.mp4", "secret");
    service_ = std::make_unique<ServiceProcess>(
        MediaOnly(*scratch_, scratch_->File("media"),
                  {"--answer", "gone=http://127.0.0.1:1/gone.mp4", "--answer", "blank=", "--answer",
                   "eq=http://h/x?a=b&c=d", "--answer", "one=not an address "}),
        scratch_->path().string());
    port_ = service_->Port();
  }
  static void TearDownTestSuite() {
    service_.reset();
    scratch_.reset();
  }
  void SetUp() override { ASSERT_GT(port_, 0) << "the service did not start"; }

  static std::string Origin() { return "http://127.0.0.1:" + std::to_string(port_); }
  static std::string Query(const std::string& vid) { return "/vd/vd.php?vid=" + vid + "&vformat=mp4"; }
  static std::string MediaFile(const std::string& name) { return ReadFile(scratch_->path() / "media" / name); }

  static inline std::unique_ptr<ScratchDir> scratch_;
  static inline std::unique_ptr<ServiceProcess> service_;
  static inline int port_ = 0;
};

TEST_F(LocalServiceTest, QueryAnswersTheBareAddressOfAKnownVideo) {
  const Reply answer = Split(Exchange(port_, Request("GET", Query("clip_A-1"))));
  EXPECT_EQ(StatusLine(answer.head), "HTTP/1.1 200 OK");
  EXPECT_EQ(answer.body, Origin() + "/get/clip_A-1.mp4");

  // The program's own fetch sees the same text, with no line end after it.
  EXPECT_EQ(FetchPageText(Text(Origin() + Query("clip_A-1"))).str(), Origin() + "/get/clip_A-1.mp4");
}

TEST_F(LocalServiceTest, QueryAnswersEmptyForUnknownMalformedOrUnsafeIds) {
  const std::string targets[] = {
      Query("nosuch"),
      Query(""),
      Query("..%2Fsecret"),
      Query("../secret"),
      Query("media%2Fclip_A-1"),
      Query("clip_A-1.mp4"),
      Query("clip_A-1%00"),
      Query("clip_A-1%20"),
      Query("clip_A-1+"),
      "/vd/vd.php?vid=nosuch&vformat=mp4&vid=clip_A-1",
      "/vd/vd.php?vid=clip_A-1&vformat=webm",
      "/vd/vd.php?vid=clip_A-1",
      "/vd/vd.php",
  };
  for (const auto& target : targets) {
    const Reply answer = Split(Exchange(port_, Request("GET", target)));
    EXPECT_EQ(StatusLine(answer.head), "HTTP/1.1 200 OK") << target;
    EXPECT_EQ(answer.body, "") << target;
  }
}

TEST_F(LocalServiceTest, ScriptedAnswersGoOutAsTheyStand) {
  const std::pair<std::string, std::string> cases[] = {
      {"gone", "http://127.0.0.1:1/gone.mp4"},
      {"blank", ""},
      {"eq", "http://h/x?a=b&c=d"},  // split at the first "=" only
      {"one", "not an address "},    // overrides the file one.mp4
  };
  for (const auto& [id, text] : cases) EXPECT_EQ(Split(Exchange(port_, Request("GET", Query(id)))).body, text) << id;
}

// The pipeline reads the redirect target as the text between "Location:"
// and the "Content-Length:" that must follow it directly, with CR LF ends.
TEST_F(LocalServiceTest, RedirectSendsLocationDirectlyBeforeContentLengthThenConnection) {
  const std::string target = Origin() + "/media/clip_A-1.mp4";
  const std::regex layout("HTTP/1\\.1 302 Found\r\nDate: [^\r\n]+\r\n" + std::string(NO_FRAMING) +
                          "Content-Type: text/html\r\nLocation: " + Escape(target) +
                          "\r\nContent-Length: ([0-9]+)\r\nConnection: close\r\n\r\n");
  std::smatch match;

  const std::string head = Exchange(port_, Request("HEAD", "/get/clip_A-1.mp4"));
  ASSERT_TRUE(std::regex_match(head, match, layout)) << head;

  const Reply get = Split(Exchange(port_, Request("GET", "/get/clip_A-1.mp4")));
  ASSERT_TRUE(std::regex_match(get.head, match, layout)) << get.head;
  EXPECT_EQ(std::stoul(match[1]), get.body.size());
  EXPECT_NE(get.body.find(target), std::string::npos);

  // HTTP/1.0, as the most basic clients speak it, gets the same layout.
  const std::string old = Exchange(port_, Request("HEAD", "/get/clip_A-1.mp4", "HTTP/1.0"));
  EXPECT_NE(old.find("\r\nLocation: " + target + "\r\nContent-Length: "), std::string::npos) << old;
}

TEST_F(LocalServiceTest, MediaHeadSendsContentLengthThenConnectionAndNoBody) {
  const std::regex layout("HTTP/1\\.1 200 OK\r\nDate: [^\r\n]+\r\n" + std::string(NO_FRAMING) +
                          "Content-Type: video/mp4\r\nContent-Length: " + std::to_string(CLIP_SIZE) +
                          "\r\nConnection: close\r\n\r\n");
  const std::string head = Exchange(port_, Request("HEAD", "/media/clip_A-1.mp4"));
  EXPECT_TRUE(std::regex_match(head, layout)) << head;
}

TEST_F(LocalServiceTest, MediaGetSendsTheFileBytesWhole) {
  for (const std::string name : {"clip_A-1.mp4", "piece.mp4", "one.mp4"}) {
    const Reply answer = Split(Exchange(port_, Request("GET", "/media/" + name)));
    const std::string expected = MediaFile(name);
    EXPECT_NE(answer.head.find("\r\nContent-Length: " + std::to_string(expected.size()) + "\r\nConnection: "),
              std::string::npos)
        << answer.head;
    EXPECT_TRUE(answer.body == expected) << name << ": " << answer.body.size() << " bytes, expected "
                                         << expected.size();
  }
}

// What the download pipeline learns from the service: the address from the
// query, the target from the first probe, the size from the second.
TEST_F(LocalServiceTest, PipelineProbesLearnTargetAndSizeFromTheService) {
  const Text address = FetchPageText(Text(Origin() + Query("clip_A-1")));
  const Text first = ProbeHeaders(address);
  const Text target = ExtractRedirectTarget(first);
  EXPECT_EQ(target.str(), Origin() + "/media/clip_A-1.mp4") << first.str();
  const Text second = ProbeHeaders(target);
  EXPECT_EQ(ExtractContentLength(second), static_cast<int64_t>(CLIP_SIZE)) << second.str();
}

TEST_F(LocalServiceTest, PathsOutsideTheServedIdsAreNotFound) {
  const std::string targets[] = {
      "/get/nosuch.mp4",
      "/media/nosuch.mp4",
      "/get/secret.mp4",
      "/media/..%2Fsecret.mp4",
      "/media/%2E%2E/secret.mp4",
      "/media/clip_A-1.mp4x",
      "/media/.mp4",
      "/get/clip_A-1",
      "/vd/vd.php/x",
      "/nothing",
      "/media/clip_A-1.mp4%00.txt",
      "/get/clip_A-1.mp4%00",
  };
  for (const auto& target : targets) {
    const std::string status = StatusLine(Exchange(port_, Request("GET", target)));
    EXPECT_TRUE(status == "HTTP/1.1 404 Not Found" || status == "HTTP/1.1 400 Bad Request")
        << target << " -> " << status;
  }
  EXPECT_EQ(StatusLine(Exchange(port_, Request("POST", "/media/clip_A-1.mp4"))), "HTTP/1.1 405 Method Not Allowed");
}

// Run with the build's media folder and no converter: the sample video, the
// banner, the status page. (What the banner says with a converter depends on
// the yt-dlp installed; the conversion tests drive it with a known one.)
// The peak of a process's resident memory, in KiB (VmHWM).
long PeakKib(pid_t pid) {
  std::istringstream status(ReadFile("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  return -1;
}

// Any web page can make a browser send the service a plain-text POST of
// any size, with no preflight. Three 300 MB bodies at once are read and
// dropped, never kept: the service's peak memory stays where it was, other
// requests are answered meanwhile, and each gets its refusal.
TEST(LocalServiceRun, BodiesOfAnySizeAreRefusedWithoutBeingKept) {
  ScratchDir scratch;
  ServiceProcess service(MediaOnly(scratch, YT_MEDIA_DIR), scratch.path().string());
  const int port = service.Port();
  ASSERT_GT(port, 0);
  // The banner's fonts are loaded once: part of the service at rest.
  ASSERT_EQ(StatusLine(Exchange(port, Request("GET", "/ad.png"))), "HTTP/1.1 200 OK");
  const long idle = PeakKib(service.pid());
  ASSERT_GT(idle, 0);

  constexpr std::size_t BODY = 300u << 20;
  const std::string piece(1 << 20, 'x');
  struct Sender {
    std::string head;
    std::string answer;
    std::thread thread;
  };
  std::vector<Sender> senders(3);
  senders[0].head = "POST /vd/vd.php HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/plain\r\n";
  senders[1].head = "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/plain\r\n";
  senders[2].head = "GET /ad.png HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  std::atomic<int> halfway = 0;
  std::atomic<bool> goOn = false;
  for (auto& sender : senders) {
    sender.thread = std::thread([&, s = &sender] {
      const UniqueFd fd = ConnectLoopback(port);
      if (fd.get() < 0) return;
      const std::string head = s->head + "Content-Length: " + std::to_string(BODY) + "\r\n\r\n";
      bool open = send(fd.get(), head.data(), head.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(head.size());
      for (std::size_t sent = 0; open && sent < BODY; sent += piece.size()) {
        if (sent == BODY / 2) {
          halfway += 1;
          while (!goOn) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        open = send(fd.get(), piece.data(), piece.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(piece.size());
      }
      if (!open) halfway += 1;  // refused early: nothing more to hold back
      // Until the service closes, as it must after a refusal; bounded all the same.
      char buffer[4096];
      const auto until = Clock::now() + std::chrono::seconds(60);
      while (Clock::now() < until) {
        pollfd p{fd.get(), POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        const ssize_t got = read(fd.get(), buffer, sizeof buffer);
        if (got <= 0) break;
        s->answer.append(buffer, static_cast<size_t>(got));
      }
    });
  }
  WaitFor([&] { return halfway == 3; }, std::chrono::seconds(60), std::chrono::milliseconds(5));
  // Half of each body is in; the service answers others all the same.
  EXPECT_EQ(StatusLine(Exchange(port, Request("GET", "/"))), "HTTP/1.1 200 OK");
  goOn = true;
  for (auto& sender : senders) sender.thread.join();
  EXPECT_EQ(StatusLine(senders[0].answer), "HTTP/1.1 405 Method Not Allowed");
  EXPECT_EQ(StatusLine(senders[1].answer), "HTTP/1.1 405 Method Not Allowed");
  EXPECT_EQ(StatusLine(senders[2].answer), "HTTP/1.1 413 Request Entity Too Large");
  for (const auto& sender : senders) EXPECT_NE(sender.answer.find("Connection: close\r\n"), std::string::npos);
  const long peak = PeakKib(service.pid());
  // A few MiB for libsoup's reading; under AddressSanitizer also its
  // quarantine (16 MB), which holds the freed pieces of the dropped bodies
  // for a while. Kept bodies would be 900 MB.
#if defined(__SANITIZE_ADDRESS__)
  constexpr long ALLOWED_KIB = 48 * 1024;
#else
  constexpr long ALLOWED_KIB = 8 * 1024;
#endif
  EXPECT_LT(peak - idle, ALLOWED_KIB) << "peak " << peak << " KiB, at rest " << idle << " KiB";
  EXPECT_EQ(StatusLine(Exchange(port, Request("GET", "/ad.png"))), "HTTP/1.1 200 OK");
}

TEST(LocalServiceRun, ServesTheBuiltSampleVideoBannerAndStatusPage) {
  ScratchDir scratch;
  ServiceProcess service(MediaOnly(scratch, YT_MEDIA_DIR), scratch.path().string());
  const int port = service.Port();
  ASSERT_GT(port, 0);
  const std::string origin = "http://127.0.0.1:" + std::to_string(port);

  const std::string sample = ReadFile(YT_SAMPLE_VIDEO);
  ASSERT_GT(sample.size(), 10000u) << YT_SAMPLE_VIDEO;
  // An MP4 whose index comes before its data, so playback can start at once.
  EXPECT_EQ(sample.substr(4, 4), "ftyp");
  ASSERT_NE(sample.find("moov"), std::string::npos);
  EXPECT_LT(sample.find("moov"), sample.find("mdat"));

  const Reply query = Split(Exchange(port, Request("GET", "/vd/vd.php?vid=q9JfxzGmj24&vformat=mp4")));
  ASSERT_EQ(query.body, origin + "/get/q9JfxzGmj24.mp4");
  const Reply media = Split(Exchange(port, Request("GET", "/media/q9JfxzGmj24.mp4")));
  EXPECT_TRUE(media.body == sample);

  // The banner is drawn per request from the service's state: without the
  // converter it says what it serves, in the picture and its text chunk.
  const Reply banner = Split(Exchange(port, Request("GET", "/ad.png")));
  EXPECT_NE(banner.head.find("\r\nContent-Type: image/png\r\n"), std::string::npos) << banner.head;
  EXPECT_NE(banner.head.find("\r\nCache-Control: no-store\r\n"), std::string::npos) << banner.head;
  ASSERT_GT(banner.body.size(), 24u);
  EXPECT_EQ(banner.body.substr(0, 8), "\x89PNG\r\n\x1a\n");
  EXPECT_EQ(banner.body.substr(16, 8), std::string("\0\0\x01\xd4\0\0\0\x3c", 8));  // 468 x 60
  EXPECT_NE(banner.body.find(std::string("tEXtDescription\0Ready: local files only (conversion off)", 56)),
            std::string::npos);

  const Reply page = Split(Exchange(port, Request("GET", "/")));
  EXPECT_EQ(StatusLine(page.head), "HTTP/1.1 200 OK");
  EXPECT_NE(page.head.find("\r\nContent-Type: text/html; charset=utf-8\r\n"), std::string::npos) << page.head;
  EXPECT_NE(page.body.find("<html"), std::string::npos);
  EXPECT_NE(page.body.find("Conversion is off"), std::string::npos);
}

TEST(LocalServiceRun, LogsOneLinePerRequestAndEndsCleanlyOnTermAndInt) {
  for (const int signal : {SIGTERM, SIGINT}) {
    ScratchDir scratch;
    std::filesystem::create_directory(scratch.path() / "media");
    WriteFile(scratch.path() / "media" / "v1.mp4", "video");
    ServiceProcess service(MediaOnly(scratch, scratch.File("media")), scratch.path().string());
    const int port = service.Port();
    ASSERT_GT(port, 0);
    Exchange(port, Request("GET", "/vd/vd.php?vid=v1&vformat=mp4"));
    Exchange(port, Request("HEAD", "/get/v1.mp4"));
    Exchange(port, Request("GET", "/media/v1.mp4"));
    Exchange(port, Request("GET", "/missing"));
    EXPECT_EQ(service.Stop(signal), 0) << "signal " << signal;
    EXPECT_EQ(service.Requests(),
              "GET /vd/vd.php?vid=v1&vformat=mp4 200\n"
              "HEAD /get/v1.mp4 302\n"
              "GET /media/v1.mp4 200\n"
              "GET /missing 404\n");
  }
}

// --rate holds media bodies back so that a download lasts long enough to be
// watched (and a second one started beside it). The bytes stay whole, HEAD
// and the other routes stay immediate, a client that leaves mid-body leaves
// the service healthy. Only a lower bound on the time is checked: a busy
// machine can make the transfer slower, never faster than the rate allows.
TEST(LocalServiceRun, RateThrottlesMediaBodiesOnlyAndKeepsTheirBytesWhole) {
  ScratchDir scratch;
  std::filesystem::create_directory(scratch.path() / "media");
  constexpr size_t size = 300000;
  constexpr int rate = 1000000;
  WriteFile(scratch.path() / "media" / "slow.mp4", PatternBytes(size));
  ServiceProcess service(MediaOnly(scratch, scratch.File("media"), {"--rate", std::to_string(rate)}),
                         scratch.path().string());
  const int port = service.Port();
  ASSERT_GT(port, 0);

  const auto start = Clock::now();
  const Reply media = Split(Exchange(port, Request("GET", "/media/slow.mp4")));
  const auto elapsed = Clock::now() - start;
  EXPECT_TRUE(media.body == PatternBytes(size)) << media.body.size() << " bytes";
  // The first piece (1/20 of the rate) goes out at once, the rest at the rate.
  const auto atLeast = std::chrono::microseconds((size - rate / 20) * 1000000 / rate);
  EXPECT_GE(elapsed, atLeast) << std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() << " ms";

  // A client that goes away in the middle: the paused body must not be
  // woken on a finished message, and the service goes on serving.
  {
    const UniqueFd fd = ConnectLoopback(port);
    ASSERT_GE(fd.get(), 0);
    const std::string request = Request("GET", "/media/slow.mp4");
    ASSERT_EQ(send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    pollfd p{fd.get(), POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 10000), 1);
  }
  // The service learns of it at its next write, a piece later.
  EXPECT_TRUE(WaitFor([&] { return service.Requests().find("GET /media/slow.mp4 aborted\n") != std::string::npos; },
                      std::chrono::seconds(10), std::chrono::milliseconds(10)))
      << service.Requests();
  EXPECT_EQ(StatusLine(Exchange(port, Request("HEAD", "/media/slow.mp4"))), "HTTP/1.1 200 OK");
  EXPECT_EQ(Split(Exchange(port, Request("GET", "/vd/vd.php?vid=slow&vformat=mp4"))).body,
            "http://127.0.0.1:" + std::to_string(port) + "/get/slow.mp4");
  EXPECT_EQ(service.Stop(SIGTERM), 0);
}

TEST(LocalServiceRun, RefusesBadRates) {
  for (const std::string rate : {"0", "-5", "fast", "", "12x"}) {
    ScratchDir scratch;
    ServiceProcess service(MediaOnly(scratch, YT_MEDIA_DIR, {"--rate", rate}), scratch.path().string());
    EXPECT_EQ(service.WaitForExit(), 2) << rate;
  }
}

TEST(LocalServiceRun, RefusesAnyAddressButLoopback) {
  for (const std::string listen : {"0.0.0.0:0", "192.168.1.1:0", "[::]:0", "127.0.0.1:65536", "127.0.0.1:x"}) {
    ScratchDir scratch;
    ServiceProcess service({"--listen", listen, "--no-convert", "--cache", scratch.File("cache")},
                           scratch.path().string());
    EXPECT_EQ(service.WaitForExit(), 2) << listen;
    EXPECT_EQ(service.Port(), 0) << listen;
  }
}

}  // namespace
