#pragma once

#include <string>
#include <string_view>

#include "service/report/service_snapshot.h"

// The status page at "/", where the banner leads: the service's state (the
// banner's line), the tools with their versions and what to install when
// they are missing or too old, the cache, the running conversions and the
// last finished ones, newest first, with yt-dlp's own error line for a
// failure. Plain HTML; every text that comes from a tool, a file or a
// request is escaped.
std::string StatusPageHtml(const ServiceSnapshot& snapshot, std::string_view productName);

// `text` with &, <, >, " and ' written as character references.
std::string HtmlEscape(std::string_view text);
