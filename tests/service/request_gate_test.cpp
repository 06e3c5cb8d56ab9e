// Which requests the service refuses before it reads a body or looks at a
// route, by the header sets real browsers send.
#include "service/core/request_gate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Case {
  std::string what;
  RequestFacts facts;
  GateVerdict verdict;
};

RequestFacts Get(std::string_view path, std::string_view site = "", std::string_view mode = "",
                 std::string_view dest = "") {
  RequestFacts facts;
  facts.method = "GET";
  facts.path = path;
  facts.host = "127.0.0.1:8931";
  facts.fetchSite = site;
  facts.fetchMode = mode;
  facts.fetchDest = dest;
  return facts;
}

RequestFacts WithOrigin(RequestFacts facts, std::string_view origin) {
  facts.origin = origin;
  return facts;
}

TEST(RequestGate, TheProgramPassesOtherSitesAreRefusedButForTheBannerAndNavigation) {
  const std::vector<Case> cases = {
      // The program's own requests (libsoup, libcurl) carry no browser marks.
      {"the program's query", Get("/vd/vd.php"), GateVerdict::kPass},
      {"the program's transfer", Get("/media/q9JfxzGmj24.mp4"), GateVerdict::kPass},
      // WebKitGTK 2.50, as measured: the window's start page (about:, no
      // base) loads the banner as cross-site, and its link navigates.
      {"the pane's banner", Get("/ad.png", "cross-site", "no-cors", "image"), GateVerdict::kPass},
      {"the pane following the banner's link", Get("/", "cross-site", "navigate", "document"), GateVerdict::kPass},
      // A page of another loopback port is the same site, not the same origin.
      {"<video> from another port (WebKitGTK)", Get("/media/q9JfxzGmj24.mp4", "same-site", "no-cors", "video"),
       GateVerdict::kForbidden},
      {"<img> of the redirect (WebKitGTK)", Get("/get/q9JfxzGmj24.mp4", "same-site", "no-cors", "image"),
       GateVerdict::kForbidden},
      {"fetch() with CORS (WebKitGTK)", WithOrigin(Get("/", "same-site", "cors", "empty"), "http://127.0.0.1:18080"),
       GateVerdict::kForbidden},
      // Chromium and Firefox send the same marks for these.
      {"Chromium: <video> from a web site", Get("/media/q9JfxzGmj24.mp4", "cross-site", "no-cors", "video"),
       GateVerdict::kForbidden},
      {"Chromium: fetch(no-cors) of the status page", Get("/", "cross-site", "no-cors", "empty"),
       GateVerdict::kForbidden},
      {"Firefox: <img> of the query", Get("/vd/vd.php", "cross-site", "no-cors", "image"), GateVerdict::kForbidden},
      {"Chromium: a frame of the status page", Get("/", "cross-site", "navigate", "iframe"), GateVerdict::kForbidden},
      {"Firefox: a top-level navigation from a web page", Get("/", "cross-site", "navigate", "document"),
       GateVerdict::kPass},
      {"Chromium: the user typed the address", Get("/", "none", "navigate", "document"), GateVerdict::kPass},
      // Origin alone decides where a browser sends no Sec-Fetch marks.
      {"a sandboxed page's Origin: null", WithOrigin(Get("/get/q9JfxzGmj24.mp4"), "null"), GateVerdict::kForbidden},
      {"another origin without Sec-Fetch", WithOrigin(Get("/"), "http://evil.example"), GateVerdict::kForbidden},
      {"the banner from another origin", WithOrigin(Get("/ad.png"), "http://evil.example"), GateVerdict::kPass},
      {"the service's own page", WithOrigin(Get("/", "same-origin", "cors", "empty"), "http://127.0.0.1:8931"),
       GateVerdict::kPass},
  };
  for (const auto& c : cases) EXPECT_EQ(JudgeRequest(c.facts), c.verdict) << c.what;
}

TEST(RequestGate, BodiesAndMethodsAreRefusedBeforeAnythingElse) {
  RequestFacts post = Get("/");
  post.method = "POST";
  post.contentLength = 300u << 20;
  EXPECT_EQ(JudgeRequest(post), GateVerdict::kMethodNotAllowed);
  post.method = "OPTIONS";  // a private-network preflight
  post.contentLength.reset();
  EXPECT_EQ(JudgeRequest(post), GateVerdict::kMethodNotAllowed);

  RequestFacts get = Get("/ad.png");
  get.contentLength = 1;
  EXPECT_EQ(JudgeRequest(get), GateVerdict::kBodyNotAccepted);
  get.contentLength = 0;
  EXPECT_EQ(JudgeRequest(get), GateVerdict::kPass);
  get.contentLength.reset();
  get.transferEncoding = true;
  EXPECT_EQ(JudgeRequest(get), GateVerdict::kBodyNotAccepted);

  RequestFacts rebound = Get("/");
  rebound.host = "attacker.example";
  EXPECT_EQ(JudgeRequest(rebound), GateVerdict::kForbidden);
  rebound.host = "localhost:8931";
  EXPECT_EQ(JudgeRequest(rebound), GateVerdict::kPass);
}

}  // namespace
