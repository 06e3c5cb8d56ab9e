#include "service/server/idle_exit.h"

#include <utility>

ConnectionTracker::ConnectionTracker(SoupServer* server) : server_(server) {
  g_signal_connect(server, "request-started", G_CALLBACK(OnStarted), this);
  g_signal_connect(server, "request-finished", G_CALLBACK(OnEnded), this);
  g_signal_connect(server, "request-aborted", G_CALLBACK(OnEnded), this);
}

ConnectionTracker::~ConnectionTracker() {
  g_signal_handlers_disconnect_by_data(server_, this);
  for (SoupServerMessage* msg : messages_) {
    g_signal_handlers_disconnect_by_data(msg, this);
    g_object_weak_unref(G_OBJECT(msg), OnFinalized, this);
  }
}

// libsoup starts a message as soon as a connection may send a request, and
// starts the next one when an answer is done on a connection kept alive; a
// message that ends without its successor therefore means a closed
// connection. Whichever of the end signals comes (or the message's end
// itself, when a client hangs up between requests), the message is forgotten
// once.
void ConnectionTracker::OnStarted(SoupServer*, SoupServerMessage* msg, gpointer self) {
  auto* tracker = static_cast<ConnectionTracker*>(self);
  if (!tracker->messages_.insert(msg).second) return;
  g_signal_connect(msg, "disconnected", G_CALLBACK(OnDisconnected), self);
  g_object_weak_ref(G_OBJECT(msg), OnFinalized, self);
}

void ConnectionTracker::OnEnded(SoupServer*, SoupServerMessage* msg, gpointer self) {
  static_cast<ConnectionTracker*>(self)->Forget(msg);
}

void ConnectionTracker::OnDisconnected(SoupServerMessage* msg, gpointer self) {
  static_cast<ConnectionTracker*>(self)->Forget(msg);
}

void ConnectionTracker::OnFinalized(gpointer self, GObject* msg) {
  // The object is going: no handlers or weak reference left to remove.
  static_cast<ConnectionTracker*>(self)->messages_.erase(reinterpret_cast<SoupServerMessage*>(msg));
}

void ConnectionTracker::Forget(SoupServerMessage* msg) {
  if (messages_.erase(msg) == 0) return;
  g_signal_handlers_disconnect_by_data(msg, this);
  g_object_weak_unref(G_OBJECT(msg), OnFinalized, this);
}

IdleExit::IdleExit(GMainLoop* loop, unsigned seconds, std::function<bool()> busy)
    : loop_(loop),
      limitUs_(static_cast<gint64>(seconds) * G_USEC_PER_SEC),
      busy_(std::move(busy)),
      lastBusyUs_(g_get_monotonic_time()),
      source_(g_timeout_add_seconds(1, Check, this)) {}

IdleExit::~IdleExit() { g_source_remove(source_); }

gboolean IdleExit::Check(gpointer self) {
  auto* idle = static_cast<IdleExit*>(self);
  const gint64 now = g_get_monotonic_time();
  if (idle->busy_()) {
    idle->lastBusyUs_ = now;
  } else if (now - idle->lastBusyUs_ >= idle->limitUs_) {
    g_main_loop_quit(idle->loop_);
  }
  return G_SOURCE_CONTINUE;
}
