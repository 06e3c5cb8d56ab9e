#pragma once

// The tests' one HTTP client for the local service: one request on a fresh
// connection to 127.0.0.1, read until the server closes it, bounded in time.
// The raw bytes stay reachable for the tests that check a head's exact layout.

#include <chrono>
#include <string>
#include <vector>

namespace testsupport {

// A socket closed at the end of its scope.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  ~UniqueFd();
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  int get() const { return fd_; }

 private:
  int fd_;
};

// A TCP connection to 127.0.0.1:`port`; get() is -1 when it was refused.
UniqueFd ConnectLoopback(int port);

// Sends `request` as it stands and returns every byte of the answer until
// the server closes the connection or `limit` passes; "" when it could not
// connect or send.
std::string Exchange(int port, const std::string& request, std::chrono::milliseconds limit = std::chrono::seconds(10));

struct Reply {
  int status = 0;    // 0: no complete head
  std::string head;  // status line to the empty line, CR LF included
  std::string body;  // as it came (a chunked body is not decoded)
  bool HasHeader(const std::string& name) const;
  std::string Header(const std::string& name) const;  // the first, case-insensitive
};

// `raw` split at the end of its head; an empty Reply when the head is not whole.
Reply ParseReply(const std::string& raw);

// One request with `headers` (whole lines) and "Connection: close"; by
// default the program's own Host and agent.
Reply Http(int port, const std::string& method, const std::string& target,
           const std::vector<std::string>& headers = {"Host: 127.0.0.1", "User-Agent: QX@INET"},
           std::chrono::milliseconds limit = std::chrono::seconds(90));

}  // namespace testsupport
