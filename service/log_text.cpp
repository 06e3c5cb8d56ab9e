/*
 * Makes text fit for one log line. Control bytes, DEL and backslash become \xHH, so the output
 * stays printable and every backslash in it starts an escape. The result is cut to at most limit
 * bytes, ending in "...".
 */
#include "service/log_text.h"

#include <cstdio>

std::string LogSafe(std::string_view text, std::size_t limit) {
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    std::string piece;
    if (byte < 0x20 || byte == 0x7f || c == '\\') {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      piece = escaped;
    } else {
      piece = c;
    }
    if (out.size() + piece.size() > limit) {
      const std::size_t keep = limit >= 3 ? limit - 3 : 0;
      if (out.size() > keep) out.resize(keep);
      return out + std::string("...").substr(0, limit - out.size());
    }
    out += piece;
  }
  return out;
}
