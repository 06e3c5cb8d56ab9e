/*
 * Runs a real nginx as a foreground child under a fresh temporary prefix. Init makes the prefix.
 * Start writes the config, forks and execs nginx, then waits until the port accepts or the child
 * exits. Stop sends SIGTERM, falls back to SIGKILL and reaps. The constructors try Start up to
 * five times with a new port each time, Restart reuses port_, and the destructor stops nginx and
 * removes the prefix.
 */
#include "tests/support/nginx_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

#include "tests/support/wait_for.h"

namespace testserver {

namespace {

constexpr const char* kNginx = "/usr/sbin/nginx";

// Port 0 lets bind pick a free port.
sockaddr_in Loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  return address;
}

// A port that was free a moment ago. nginx cannot report a port the system
// picked, so the port is chosen here; Start retries if another process takes
// it first.
int FreePort() {
  // Returns 0 when socket, bind or getsockname fails, and Start treats 0 as a failed attempt.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = Loopback(0);
  socklen_t length = sizeof address;
  int port = 0;
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  if (fd >= 0) ::close(fd);
  return port;
}

// A successful connect is the sign that nginx is listening.
bool Accepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = Loopback(port);
  const bool ok = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  if (fd >= 0) ::close(fd);
  return ok;
}

}  // namespace

NginxServer::NginxServer(const std::string& serverBlock) {
  Init();
  for (int attempt = 0; attempt < 5; ++attempt)
    if (Start(serverBlock, 0)) return;
  // The destructor does not run when a constructor throws, so the prefix is removed here.
  std::filesystem::remove_all(prefix_);
  throw std::runtime_error("nginx did not start");
}

NginxServer::NginxServer(const std::string& serverBlock, const Tls& tls) : tls_(tls) {
  Init();
  for (int attempt = 0; attempt < 5; ++attempt)
    if (Start(serverBlock, 0)) return;
  std::filesystem::remove_all(prefix_);
  throw std::runtime_error("nginx did not start");
}

void NginxServer::Init() {
  std::string pattern = (std::filesystem::temp_directory_path() / "nginx-test-XXXXXX").string();
  // mkdtemp rewrites the XXXXXX in place, which is why it gets the string's writable buffer.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  prefix_ = pattern;
  std::filesystem::create_directories(prefix_ + "/www");
  std::filesystem::create_directories(prefix_ + "/tmp");
}

void NginxServer::Restart(const std::string& serverBlock) {
  Stop();
  // The port was just ours; another process taking it in between is
  // unlikely, and nginx then fails fast each time.
  bool started = false;
  // started is set inside the lambda so the last attempt's result survives WaitFor, with tries 20
  // ms apart for up to 10 s.
  WaitFor([&] { return started = Start(serverBlock, port_); }, std::chrono::seconds(10), std::chrono::milliseconds(20));
  if (!started) throw std::runtime_error("nginx did not restart on port " + std::to_string(port_));
}

std::string NginxServer::AccessLog() const {
  std::ifstream file(prefix_ + "/access.log");
  // Without TLS the config turns the access log off, so the file is missing and the result is
  // empty.
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

NginxServer::~NginxServer() {
  Stop();
  std::error_code ignored;
  std::filesystem::remove_all(prefix_, ignored);
}

bool NginxServer::Start(const std::string& serverBlock, int port) {
  port_ = port != 0 ? port : FreePort();
  if (port_ == 0) return false;
  const std::string& p = prefix_;
  {
    // trunc replaces the config of any earlier start or restart.
    std::ofstream config(p + "/nginx.conf", std::ios::trunc);
    // One process in the foreground, as the user running the tests, so that
    // it can read the document root and ends when we say so.
    config << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
           << "pid " << p << "/nginx.pid;\nerror_log " << p << "/error.log;\n"
           << "events { worker_connections 64; }\n"
           << "http {\n  default_type application/octet-stream;\n"
           << (tls_.certificate.empty()
                   ? std::string("  access_log off;\n")
                   : "  log_format brief '$request_method $uri $status';\n  access_log " + p + "/access.log brief;\n")
           << "  client_body_temp_path " << p << "/tmp/body;\n  proxy_temp_path " << p << "/tmp/proxy;\n"
           << "  fastcgi_temp_path " << p << "/tmp/fastcgi;\n  uwsgi_temp_path " << p << "/tmp/uwsgi;\n"
           << "  scgi_temp_path " << p << "/tmp/scgi;\n"
           << "  server {\n    listen 127.0.0.1:" << port_ << (tls_.certificate.empty() ? "" : " ssl") << ";\n"
           << (tls_.certificate.empty()
                   ? std::string()
                   : "    ssl_certificate " + tls_.certificate + ";\n    ssl_certificate_key " + tls_.key + ";\n")
           << "    root " << p << "/www;\n"
           << "    " << serverBlock << "\n  }\n}\n";
  }
  const std::string config = p + "/nginx.conf";
  const std::string errorLog = p + "/error.log";
  pid_ = ::fork();
  if (pid_ < 0) return false;
  if (pid_ == 0) {
    ::execl(kNginx, kNginx, "-p", p.c_str(), "-c", config.c_str(), "-e", errorLog.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  bool exited = false;
  const bool listening = WaitFor(
      [&] {
        int status = 0;
        // A child that has already exited is reaped here, so its pid is not waited on again.
        exited = ::waitpid(pid_, &status, WNOHANG) == pid_;  // the port was taken, or a bad config
        return exited || Accepts(port_);
      },
      std::chrono::seconds(10), std::chrono::milliseconds(10));
  // The child is already reaped, so pid_ is cleared without calling Stop.
  if (exited) {
    pid_ = -1;
    return false;
  }
  if (listening) return true;
  // Neither exited nor listening after 10 s: the child is killed and reaped before a retry.
  Stop();
  return false;
}

void NginxServer::Stop() {
  // pid_ is -1 once stopped, so a second Stop, as in the destructor after Restart, does nothing.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  // waitpid returns nonzero both when it reaps the child and on error, and either ends the wait.
  if (!WaitFor([&] { return ::waitpid(pid_, &status, WNOHANG) != 0; }, std::chrono::seconds(5),
               std::chrono::milliseconds(5))) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
  }
  pid_ = -1;
}

void NginxServer::AddFile(const std::string& name, std::string_view content) const {
  std::ofstream file(prefix_ + "/www/" + name, std::ios::binary | std::ios::trunc);
  file.write(content.data(), static_cast<std::streamsize>(content.size()));
}

std::string NginxServer::Url(std::string_view path) const {
  // The scheme follows whether a TLS certificate was given.
  return (tls_.certificate.empty() ? "http://127.0.0.1:" : "https://127.0.0.1:") + std::to_string(port_) +
         std::string(path);
}

}  // namespace testserver
