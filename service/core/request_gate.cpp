#include "service/core/request_gate.h"

#include "service/core/video_query.h"

namespace {

// The service's own origin as the request names it: a page it served itself.
bool IsOwnOrigin(std::string_view origin, std::string_view host) {
  constexpr std::string_view SCHEME = "http://";
  return !host.empty() && origin.starts_with(SCHEME) && origin.substr(SCHEME.size()) == host;
}

}  // namespace

GateVerdict JudgeRequest(const RequestFacts& facts) {
  if (facts.method != "GET" && facts.method != "HEAD") return GateVerdict::kMethodNotAllowed;
  if ((facts.contentLength && *facts.contentLength > 0) || facts.transferEncoding) return GateVerdict::kBodyNotAccepted;
  // A page whose name was rebound to 127.0.0.1 still sends its own name.
  if (!facts.host.empty() && !IsLoopbackHost(facts.host)) return GateVerdict::kForbidden;
  const bool otherOrigin = facts.origin && !IsOwnOrigin(*facts.origin, facts.host);
  const bool otherSite = facts.fetchSite == "cross-site" || facts.fetchSite == "same-site";
  const bool topLevelNavigation =
      facts.fetchMode == "navigate" && (facts.fetchDest.empty() || facts.fetchDest == "document");
  if ((otherOrigin || otherSite) && facts.path != BANNER_PATH && !topLevelNavigation) return GateVerdict::kForbidden;
  return GateVerdict::kPass;
}
