#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Text from outside (addresses, yt-dlp's error lines) made fit for one log
// line: control characters and backslashes escaped as \xNN, cut to at most
// `limit` bytes with "..." at the end when it was longer.
std::string LogSafe(std::string_view text, std::size_t limit = 400);
