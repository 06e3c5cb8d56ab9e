#include "download/header_probe.h"

#include <cstddef>
#include <limits>
#include <new>
#include <string>
#include <string_view>

#include "base/text.h"
#include "download/curl_easy.h"

namespace {

constexpr std::size_t HEADER_BUFFER_STEP = 1024;

bool IsFieldSpace(char c) { return c == ' ' || c == '\t'; }

// The value of the first header line called `name`, without the optional
// spaces and tabs around it, or the empty text. Positions are 1-based
// throughout, as the text operations count.
Text HeaderValue(const Text& headerText, const Text& name) {
  const int64_t length = TextLength(headerText);
  int64_t lineStart = 1;
  while (lineStart <= length) {
    const int64_t lineFeed = TextFind(headerText, "\n", lineStart);
    const int64_t lineEnd = lineFeed == 0 ? length + 1 : lineFeed;  // just past the line's bytes
    const Text line = TextMid(headerText, lineStart, lineEnd - lineStart);
    const int64_t colon = TextFind(line, ":", 1);
    // The name is everything before the first colon, so "Content-Location"
    // and a value that merely mentions the name do not match.
    if (colon == TextLength(name) + 1 && TextFindNoCase(line, name, 1) == 1) {
      const auto byteAt = [&line](int64_t position) { return line.str()[static_cast<std::size_t>(position - 1)]; };
      int64_t first = colon + 1;        // the value's first byte
      int64_t last = TextLength(line);  // and its last
      if (last >= first && byteAt(last) == '\r') --last;
      while (first <= last && IsFieldSpace(byteAt(first))) ++first;
      while (last >= first && IsFieldSpace(byteAt(last))) --last;
      return TextMid(line, first, last - first + 1);
    }
    lineStart = lineEnd + 1;
  }
  return Text();
}

}  // namespace

size_t CollectHeaderBytes(char* data, size_t size, size_t count, void* userdata) {
  auto* buffer = static_cast<HeaderBuffer*>(userdata);
  const size_t n = size * count;
  try {
    if (buffer->bytes.size() + n >= buffer->bytes.capacity())
      buffer->bytes.reserve(buffer->bytes.size() + n + HEADER_BUFFER_STEP);
    buffer->bytes.append(data, n);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  return n;
}

Text ProbeHeaders(const Text& address) {
  CurlEasy handle = MakeCurlEasy();
  if (!handle) return Text();
  HeaderBuffer buffer;
  buffer.bytes.reserve(HEADER_BUFFER_STEP);

  CURL* h = handle.get();
  curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  curl_easy_setopt(h, CURLOPT_URL, address.c_str());
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, CollectHeaderBytes);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &buffer);
  if (curl_easy_perform(h) != CURLE_OK) return Text();  // even when some lines had arrived
  return TextFromBytes(buffer.bytes.data(), static_cast<int64_t>(buffer.bytes.size()));
}

Text ExtractRedirectTarget(const Text& headerText) { return HeaderValue(headerText, "Location"); }

int64_t ExtractContentLength(const Text& headerText) {
  const Text value = HeaderValue(headerText, "Content-Length");
  std::string_view digits = value.str();
  // A number may carry a plus sign ("+42" is 42); a minus sign or any other
  // non-digit leaves the size unknown.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return 0;
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  int64_t number = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    const int digit = c - '0';
    if (number > (kMax - digit) / 10) return 0;  // beyond what a signed 64-bit size holds
    number = number * 10 + digit;
  }
  return number;
}
