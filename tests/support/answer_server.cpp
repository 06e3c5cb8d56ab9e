// The page fetch's and the transfer's hostile and ordinary answers as a
// program of its own, for the Windows build's tests under Wine
// (tests/windows), which cannot link the test server: the same routes as
// tests/integration's page-fetch and file-transfer cases. Prints its port, serves until its standard input closes, then
// prints one line per request: "PATH<TAB>TARGET<TAB>User-Agent<TAB>
// Cache-Control<TAB>Pragma".
#include "tests/support/answer_server.h"

#include <iostream>
#include <string>
#include <vector>

#include "tests/support/test_http_server.h"

namespace {

namespace answers = testserver::answers;

using testsupport::AnswerPattern;

}  // namespace

int main() {
  testserver::TestHttpServer server;
  server.Route("/empty", answers::Reply(200, ""));
  server.Route("/vd/vd.php", answers::Reply(200, "http://files.example/v.mp4"));
  const std::string body = AnswerPattern(9001);
  std::vector<std::string> pieces;
  for (std::size_t at = 0, size = 1; at < body.size(); at += size, size = size * 3 + 7)
    pieces.push_back(body.substr(at, size));  // 1, 10, 37, 118, ... bytes
  server.Route("/long", answers::Pieces("HTTP/1.1 200 OK\r\nContent-Length: 9001\r\n\r\n", pieces));
  server.Route("/close-delimited", answers::Pieces("HTTP/1.0 200 OK\r\n\r\n", pieces));
  std::string first = AnswerPattern(2048);
  first[99] = '\0';
  const std::string second = "after the first read";
  server.Route("/zero", [first, second](testserver::Connection& c) {
    c.Send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(first.size() + second.size()) + "\r\n\r\n" + first);
    c.Send(second);
  });
  server.Route("/missing", answers::Reply(404, "<h1>no such video</h1>"));
  server.Route("/moved", answers::Redirect("/answer"));
  server.Route("/answer", answers::Reply(200, "http://files.example/moved.mp4"));
  server.Route("/", answers::Reply(200, "root"));
  server.Route("/drop", answers::Pieces("HTTP/1.1 200 OK\r\nContent-Length: 10000\r\n\r\n", {AnswerPattern(3000)}));
  server.Route("/endless", answers::Endless("HTTP/1.0 200 OK\r\n\r\n", "0123456789abcdef", 1u << 20));

  // The transfer's: a file behind two redirects (the second absolute), and
  // failures: an error status with a page, a body cut short, a redirect to
  // a missing file, to a local file, and in a loop.
  const std::string file = AnswerPattern(100000);
  server.Route("/v.mp4", answers::Redirect("/cdn/hop"));
  server.Route("/cdn/hop", answers::Redirect(server.Url("/cdn/v.mp4"), 301));
  server.Route("/cdn/v.mp4", answers::Reply(200, file));
  server.Route("/broken", answers::Reply(500, "oops"));
  server.Route("/cut", answers::Exact("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\nConnection: close\r\n\r\n" +
                                      std::string(30000, 'x')));
  server.Route("/to-missing", answers::Redirect("/missing"));
  server.Route("/to-file", answers::Redirect("file:///C:/windows/win.ini"));
  server.Route("/loop", answers::Redirect("/loop"));

  std::cout << server.Port() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  for (const testserver::Request& r : server.Requests())
    std::cout << r.path << '\t' << r.target << '\t' << r.Header("User-Agent") << '\t' << r.Header("Cache-Control")
              << '\t' << r.Header("Pragma") << std::endl;
  return 0;
}
