#include "service/server/socket_activation.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <optional>
#include <string_view>

#include "glib/glib_handles.h"

namespace {

// The first descriptor a service manager passes; further ones follow it.
constexpr int FIRST_PASSED_FD = 3;

std::optional<long> ParseNumber(const char* text) {
  if (text == nullptr) return std::nullopt;
  const std::string_view digits(text);
  long value = 0;
  const auto [stop, failure] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || failure != std::errc() || stop != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// How many sockets were passed to this very process: 0 when none were, or
// when the variables were meant for another (a parent that did not consume
// them). The variables are removed either way, so that children such as the
// converter never take them for theirs.
long PassedSocketCount(std::string& error) {
  const auto pid = ParseNumber(g_getenv("LISTEN_PID"));
  const auto count = ParseNumber(g_getenv("LISTEN_FDS"));
  const bool present = g_getenv("LISTEN_FDS") != nullptr;
  g_unsetenv("LISTEN_PID");
  g_unsetenv("LISTEN_FDS");
  g_unsetenv("LISTEN_FDNAMES");
  if (!present || !pid || *pid != static_cast<long>(getpid())) return 0;
  if (!count || *count < 0) {
    error = "LISTEN_FDS is not a number of sockets";
    return -1;
  }
  return *count;
}

bool ListenOnPassedSocket(SoupServer* server, std::string& error) {
  // The manager leaves the descriptor inheritable; the converter's processes
  // must not keep the port open after this process has ended.
  if (fcntl(FIRST_PASSED_FD, F_SETFD, FD_CLOEXEC) != 0) {
    error = "the passed socket (descriptor 3) is not open";
    return false;
  }
  int accepting = 0;
  socklen_t size = sizeof accepting;
  int type = 0;
  socklen_t typeSize = sizeof type;
  if (getsockopt(FIRST_PASSED_FD, SOL_SOCKET, SO_ACCEPTCONN, &accepting, &size) != 0 || !accepting ||
      getsockopt(FIRST_PASSED_FD, SOL_SOCKET, SO_TYPE, &type, &typeSize) != 0 || type != SOCK_STREAM) {
    error = "the passed descriptor 3 is not a listening stream socket";
    return false;
  }
  GError* rawError = nullptr;
  GObjectPtr<GSocket> socket(g_socket_new_from_fd(FIRST_PASSED_FD, &rawError));
  if (!socket) {
    GErrorPtr failure(rawError);
    error = std::string("cannot use the passed socket: ") + failure->message;
    return false;
  }
  if (!soup_server_listen_socket(server, socket.get(), static_cast<SoupServerListenOptions>(0), &rawError)) {
    GErrorPtr failure(rawError);
    error = std::string("cannot listen on the passed socket: ") + failure->message;
    return false;
  }
  return true;
}

bool ListenOnLoopback(SoupServer* server, std::uint16_t port, std::string& error) {
  GObjectPtr<GInetAddress> loopback(g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4));
  GObjectPtr<GSocketAddress> address(g_inet_socket_address_new(loopback.get(), port));
  GError* rawError = nullptr;
  if (!soup_server_listen(server, address.get(), static_cast<SoupServerListenOptions>(0), &rawError)) {
    GErrorPtr failure(rawError);
    error = "cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + failure->message;
    return false;
  }
  return true;
}

}  // namespace

bool ListenForClients(SoupServer* server, std::uint16_t port, std::string& error) {
  const long passed = PassedSocketCount(error);
  if (passed < 0) return false;
  if (passed > 1) {
    error = "expected one socket from the service manager, got " + std::to_string(passed);
    return false;
  }
  return passed == 1 ? ListenOnPassedSocket(server, error) : ListenOnLoopback(server, port, error);
}
