/*
 * Reads video IDs out of the service's raw query and out of whatever a user pastes, and checks
 * media names and Host values. RawVidText cuts the vid text out of the raw query. VideoIdFromInput
 * unescapes and trims that text, then takes it whole as an ID or splits it into scheme, host and
 * rest, and looks for the ID where each accepted address shape puts it. Every accepted ID and
 * media name is built only from IsIdCharacter characters.
 */
#include "service/core/video_query.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace {

constexpr std::string_view FORMAT_SUFFIX = "&vformat=mp4";
constexpr std::size_t VIDEO_ID_LENGTH = 11;
constexpr std::size_t MAX_MEDIA_NAME_LENGTH = 64;

// Gives the value of one hex digit in either case, or -1 for any other character, which Unescape
// treats as a broken escape.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent escapes undone and "+" read as a space, as a form sends it.
// Nothing on a broken escape or a zero byte: either would let a different
// text through than the one checked.
std::optional<std::string> Unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      // A "%" needs two more characters: a "%4" at the end of the text gives nothing.
      if (i + 2 >= text.size()) return std::nullopt;
      const int high = HexValue(text[i + 1]);
      const int low = HexValue(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      // Decodes as high * 16 + low, so "%2F" gives 2 * 16 + 15 = 47; i then skips both digits.
      c = static_cast<char>(high * 16 + low);
      i += 2;
    } else if (c == '+') {
      c = ' ';
    }
    // The check comes after decoding, so a literal zero byte and "%00" are both refused.
    if (c == '\0') return std::nullopt;
    out += c;
  }
  return out;
}

std::string_view Trim(std::string_view text) {
  const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return text;
}

std::string Lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && Lower(text.substr(0, prefix.size())) == prefix;
}

// The ID at the start of `rest` when it ends there: at the end, or before
// "?", "&", "/" or "#".
std::optional<std::string> IdAtStart(std::string_view rest) {
  // With no delimiter, end is npos and the whole rest is taken; "abcdefghijk?t=30" gives the 11
  // characters before "?".
  const auto end = rest.find_first_of("?&/#");
  const std::string_view id = rest.substr(0, end);
  if (!IsSiteVideoId(id)) return std::nullopt;
  return std::string(id);
}

// The value of "v" among the parameters of a query ("a=b&v=ID&t=30s").
std::optional<std::string> VParameter(std::string_view query) {
  while (!query.empty()) {
    const auto end = query.find('&');
    const std::string_view pair = query.substr(0, end);
    query = end == std::string_view::npos ? std::string_view() : query.substr(end + 1);
    // The first "v=" pair decides: when its ID fails the shape, the result is nothing and later
    // pairs are not looked at.
    if (pair.starts_with("v=")) return IdAtStart(pair.substr(2));
  }
  return std::nullopt;
}

}  // namespace

bool IsIdCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

bool IsSiteVideoId(std::string_view text) {
  return text.size() == VIDEO_ID_LENGTH && std::all_of(text.begin(), text.end(), IsIdCharacter);
}

bool IsMediaName(std::string_view text) {
  return !text.empty() && text.size() <= MAX_MEDIA_NAME_LENGTH && std::all_of(text.begin(), text.end(), IsIdCharacter);
}

std::optional<std::string_view> RawVidText(std::string_view rawQuery) {
  if (!rawQuery.starts_with("vid=")) return std::nullopt;
  std::string_view rest = rawQuery.substr(4);
  // Only the last "&vformat=mp4" is cut off, because of rfind: "vid=abc&vformat=mp4" gives "abc".
  const auto suffix = rest.rfind(FORMAT_SUFFIX);
  if (suffix != std::string_view::npos) rest = rest.substr(0, suffix);
  return rest;
}

std::optional<std::string> VideoIdFromInput(std::string_view escapedText) {
  const auto unescaped = Unescape(escapedText);
  if (!unescaped) return std::nullopt;
  // Trimming comes after unescaping, so escaped spaces or newlines around the ID are dropped too.
  std::string_view text = Trim(*unescaped);
  if (IsSiteVideoId(text)) return std::string(text);

  for (const std::string_view scheme : {"https://", "http://"}) {
    if (StartsWithNoCase(text, scheme)) {
      text.remove_prefix(scheme.size());
      break;
    }
  }
  const auto hostEnd = text.find_first_of("/?#");
  // The host runs to the first "/", "?" or "#" and is compared in lower case, so a port or user
  // part matches no accepted host.
  const std::string host = Lower(text.substr(0, hostEnd));
  std::string_view rest = hostEnd == std::string_view::npos ? std::string_view() : text.substr(hostEnd);

  if (host == "youtu.be" || host == "www.youtu.be") {
    // A short link needs a path: "youtu.be/ID" yields the ID, but "youtu.be?v=ID" yields nothing.
    if (!rest.starts_with("/")) return std::nullopt;
    return IdAtStart(rest.substr(1));
  }
  constexpr std::array<std::string_view, 4> SITE_HOSTS = {"youtube.com", "www.youtube.com", "m.youtube.com",
                                                          "music.youtube.com"};
  if (std::find(SITE_HOSTS.begin(), SITE_HOSTS.end(), host) == SITE_HOSTS.end()) return std::nullopt;
  if (rest.starts_with("/watch?")) return VParameter(rest.substr(7));
  for (const std::string_view prefix : {"/shorts/", "/embed/"}) {
    if (rest.starts_with(prefix)) return IdAtStart(rest.substr(prefix.size()));
  }
  return std::nullopt;
}

bool IsLoopbackHost(std::string_view host) {
  std::string_view name = host;
  if (name.starts_with("[")) {
    const auto close = name.find(']');
    if (close == std::string_view::npos) return false;
    const std::string_view after = name.substr(close + 1);
    // Only a port may follow the bracket: "[::1]:8080" passes, "[::1]x" does not.
    if (!after.empty() && !after.starts_with(":")) return false;
    name = name.substr(1, close - 1);
    return name == "::1";
  }
  // The last colon splits off a port, which must be one or more digits: "localhost:8080" passes,
  // "localhost:" is refused.
  const auto colon = name.rfind(':');
  if (colon != std::string_view::npos) {
    const std::string_view port = name.substr(colon + 1);
    if (port.empty() || !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return false;
    name = name.substr(0, colon);
  }
  const std::string lower = Lower(name);
  return lower == "127.0.0.1" || lower == "localhost";
}

std::string VideoPageFor(std::string_view pageTemplate, std::string_view id) {
  std::string out;
  constexpr std::string_view MARK = "{id}";
  while (true) {
    // When no mark is left, at is npos and substr takes the rest, which ends the loop: "p?v={id}"
    // with abc gives "p?v=abc".
    const auto at = pageTemplate.find(MARK);
    out += pageTemplate.substr(0, at);
    if (at == std::string_view::npos) return out;
    out += id;
    pageTemplate.remove_prefix(at + MARK.size());
  }
}
