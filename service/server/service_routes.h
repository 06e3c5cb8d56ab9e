#pragma once

#include <libsoup/soup.h>

#include <functional>
#include <string>
#include <vector>

#include "service/report/service_snapshot.h"
#include "service/server/service_options.h"

class ConversionManager;

// Everything the handlers need; it must outlive the server.
struct ServiceSetup {
  ServiceOptions options;
  std::string origin;                        // "http://127.0.0.1:PORT", the prefix of every address handed out
  ConversionManager* conversions = nullptr;  // none: the media folder only
  // While the service looks for its tools, queries that may need a
  // conversion wait; FinishStarting answers them.
  bool starting = false;
  mutable std::vector<SoupServerMessage*> heldForStart;
  // What the service knows now; asked at each request for the banner and the
  // status page.
  std::function<ServiceSnapshot()> snapshot;
};

// The routes:
//   /vd/vd.php?vid=ID&vformat=mp4  the bare address ORIGIN/get/ID.mp4, or empty
//   /get/ID.mp4                    302 to ORIGIN/media/ID.mp4
//   /media/ID.mp4                  the file itself
//   /ad.png                        the banner picture, drawn from the service's state
//   /                              the status page
// IDs of the media folder come first; with conversion on, every other video
// ID (or pasted address) of the query is converted into the cache, and
// /get/ and /media/ serve it from there.
// Requests whose Host is not the loopback address get 403.
void AddServiceRoutes(SoupServer* server, const ServiceSetup& setup);

// The tools are known (and `setup.conversions` set, or not): the queries
// held meanwhile are answered.
void FinishStarting(ServiceSetup& setup);
