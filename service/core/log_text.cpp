#include "service/core/log_text.h"

#include <cstdio>

std::string LogSafe(std::string_view text, std::size_t limit) {
  std::string out;
  // How much of `out` still leaves room for "...": a cut never splits an escape.
  std::size_t fitsWithDots = 0;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    char piece[5] = {c, '\0'};
    if (byte < 0x20 || byte == 0x7f || c == '\\') std::snprintf(piece, sizeof piece, "\\x%02x", byte);
    const std::size_t size = std::char_traits<char>::length(piece);
    if (out.size() + size > limit) return out.substr(0, fitsWithDots) + "...";
    out.append(piece, size);
    if (out.size() + 3 <= limit) fitsWithDots = out.size();
  }
  return out;
}
