#include "service/server/request_log.h"

#include <cstdio>
#include <string>

#include "service/core/log_text.h"

namespace {

void WriteLine(SoupServerMessage* msg, const std::string& outcome) {
  GUri* uri = soup_server_message_get_uri(msg);
  const char* query = uri ? g_uri_get_query(uri) : nullptr;
  // What the client sent, bounded and with control characters escaped.
  std::string target = uri ? g_uri_get_path(uri) : "-";
  if (query) target += std::string("?") + query;
  std::fprintf(stderr, "%s %s %s\n", soup_server_message_get_method(msg), LogSafe(target, 1000).c_str(),
               outcome.c_str());
}

void OnFinished(SoupServer*, SoupServerMessage* msg, gpointer) {
  WriteLine(msg, std::to_string(soup_server_message_get_status(msg)));
}

// libsoup has replaced the status by then, so it would say nothing true.
void OnAborted(SoupServer*, SoupServerMessage* msg, gpointer) { WriteLine(msg, "aborted"); }

}  // namespace

void LogRequests(SoupServer* server) {
  g_signal_connect(server, "request-finished", G_CALLBACK(OnFinished), nullptr);
  g_signal_connect(server, "request-aborted", G_CALLBACK(OnAborted), nullptr);
}
