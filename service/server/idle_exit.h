#pragma once

#include <glib.h>
#include <libsoup/soup.h>

#include <cstddef>
#include <functional>
#include <unordered_set>

// The server's open connections: one that waits for its next request counts
// as much as one being answered. Must not outlive the server's messages'
// owner; it lets go of every message it watches when it goes.
class ConnectionTracker {
 public:
  explicit ConnectionTracker(SoupServer* server);
  ~ConnectionTracker();
  ConnectionTracker(const ConnectionTracker&) = delete;
  ConnectionTracker& operator=(const ConnectionTracker&) = delete;

  std::size_t Open() const { return messages_.size(); }

 private:
  static void OnStarted(SoupServer*, SoupServerMessage* msg, gpointer self);
  static void OnEnded(SoupServer*, SoupServerMessage* msg, gpointer self);
  static void OnDisconnected(SoupServerMessage* msg, gpointer self);
  static void OnFinalized(gpointer self, GObject* msg);
  void Forget(SoupServerMessage* msg);

  SoupServer* server_;
  std::unordered_set<SoupServerMessage*> messages_;
};

// Quits `loop` once `busy` has answered false for `seconds` in a row (asked
// about once a second), so that a service started on demand gives its
// resources back. `busy` says whether anything would be lost by ending now:
// open connections, running work.
class IdleExit {
 public:
  IdleExit(GMainLoop* loop, unsigned seconds, std::function<bool()> busy);
  ~IdleExit();
  IdleExit(const IdleExit&) = delete;
  IdleExit& operator=(const IdleExit&) = delete;

 private:
  static gboolean Check(gpointer self);

  GMainLoop* loop_;
  gint64 limitUs_;
  std::function<bool()> busy_;
  gint64 lastBusyUs_;
  guint source_;
};
