/*
 * Sends one HTTP request over a fresh loopback TCP connection and gathers the answer until the
 * server closes it or a deadline passes. Http builds the request with "Connection: close" so that
 * Exchange's read-to-close loop can end, and ParseReply splits the raw bytes at the blank line and
 * reads the status code. UniqueFd closes the socket on every return path.
 */
#include "tests/support/http_exchange.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <sstream>

namespace testsupport {

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) close(fd_);
}

UniqueFd ConnectLoopback(int port) {
  UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // On any failure an empty UniqueFd (-1) is returned, and the local one closes the socket if one
  // was opened.
  if (fd.get() < 0 || connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return UniqueFd();
  return fd;
}

std::string Exchange(int port, const std::string& request, std::chrono::milliseconds limit) {
  const UniqueFd fd = ConnectLoopback(port);
  if (fd.get() < 0) return {};
  // MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE, and a short send counts as
  // failure.
  if (send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return {};
  std::string answer;
  char buffer[65536];
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd.get(), POLLIN, 0};
    // Polling in 100 ms slices lets the deadline be checked even while the server is silent.
    if (poll(&p, 1, 100) <= 0) continue;
    const ssize_t got = read(fd.get(), buffer, sizeof buffer);
    // 0 means the server closed the connection, and a read error ends the loop the same way.
    if (got <= 0) break;
    answer.append(buffer, static_cast<size_t>(got));
  }
  return answer;
}

std::string Reply::Header(const std::string& name) const {
  std::istringstream lines(head);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto colon = line.find(':');
    // The colon must follow the name exactly, so asking for "Content" never matches
    // "Content-Length".
    if (colon == std::string::npos || colon != name.size()) continue;
    if (strncasecmp(line.c_str(), name.c_str(), name.size()) != 0) continue;
    // The substring skips the colon and one space, and min keeps a header with nothing after its
    // colon from going out of range.
    return line.substr(std::min(line.size(), colon + 2));
  }
  return "";
}

// Unlike Header, this match is case-sensitive and requires the name to start a line after CR LF.
bool Reply::HasHeader(const std::string& name) const { return head.find("\r\n" + name + ":") != std::string::npos; }

Reply ParseReply(const std::string& raw) {
  Reply reply;
  const auto end = raw.find("\r\n\r\n");
  if (end == std::string::npos) return reply;
  reply.head = raw.substr(0, end + 4);
  reply.body = raw.substr(end + 4);
  // %*d skips the minor version; if the scan fails, status stays 0.
  std::sscanf(reply.head.c_str(), "HTTP/1.%*d %d", &reply.status);
  return reply;
}

Reply Http(int port, const std::string& method, const std::string& target, const std::vector<std::string>& headers,
           std::chrono::milliseconds limit) {
  std::string request = method + " " + target + " HTTP/1.1\r\n";
  for (const auto& header : headers) request += header + "\r\n";
  request += "Connection: close\r\n\r\n";
  return ParseReply(Exchange(port, request, limit));
}

}  // namespace testsupport
