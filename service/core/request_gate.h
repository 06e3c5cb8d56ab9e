#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// What every request must pass before its body is read or any route looks
// at it. Any web page the user visits can make the browser send requests
// to 127.0.0.1: a body of any size (a plain-text POST needs no preflight),
// and media or image loads whose load and error events would tell the page
// which videos the user saved. Browsers mark requests one site makes of
// another (Origin, Sec-Fetch-Site); the program's own requests carry no such
// marks.
struct RequestFacts {
  std::string_view method;
  std::string_view path;
  std::string_view host;                   // the Host header; empty when none was sent
  std::optional<std::string_view> origin;  // the Origin header, when sent ("null" included)
  std::string_view fetchSite;              // Sec-Fetch-Site: "same-origin", "same-site", "cross-site", "none"
  std::string_view fetchMode;              // Sec-Fetch-Mode: "navigate", "no-cors", "cors", ...
  std::string_view fetchDest;              // Sec-Fetch-Dest: "document" for a top-level page, "iframe", ...
  std::optional<std::uint64_t> contentLength;
  bool transferEncoding = false;  // any Transfer-Encoding header
};

enum class GateVerdict {
  kPass,
  kMethodNotAllowed,  // 405: anything but GET and HEAD
  kBodyNotAccepted,   // 413: a GET or HEAD that announces a body
  kForbidden,         // 403: a Host that is not loopback, or another site's request
};

// The banner picture is loaded by the window's own start page, which
// browsers count as another site; a top-level navigation shows a page to
// the user but lets no page read it. Everything else another site asks for
// is refused, on every route.
GateVerdict JudgeRequest(const RequestFacts& facts);

// The path the window's start page loads the banner from.
inline constexpr std::string_view BANNER_PATH = "/ad.png";
