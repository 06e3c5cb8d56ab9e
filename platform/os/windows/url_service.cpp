// WinINet, not the libcurl of the probes and the transfer: this is the system's URL service.
#include "platform/os/url_service.h"

#include <windows.h>
#include <wininet.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>

#include "base/text.h"
#include "platform/os/threads.h"
#include "platform/os/windows/win_handles.h"

namespace {

constexpr int64_t PAGE_READ_SIZE = 2048;
// The answer is a single address; an endless body must not exhaust memory.
constexpr int64_t PAGE_READ_LIMIT = 64 * 1024;

// From the server itself, every time, and nothing written to WinINet's disk
// cache (the program keeps no state): RELOAD alone still stores the answer,
// and only the header makes caches on the way, and Wine's WinINet, ask the
// server again.
constexpr DWORD NO_CACHE_FLAGS = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_PRAGMA_NOCACHE;
constexpr wchar_t NO_CACHE_HEADER[] = L"Cache-Control: no-cache\r\n";

// The http/https rule of this client, as on the other systems: WinINet would
// also take ftp:// and file:// addresses.
bool IsHttpAddress(const Text& address) {
  const std::string& a = address.str();
  const auto startsNoCase = [&a](const char* prefix) {
    const std::string p(prefix);
    return a.size() > p.size() && std::equal(p.begin(), p.end(), a.begin(), [](char x, char y) {
             return x == static_cast<char>(std::tolower(static_cast<unsigned char>(y)));
           });
  };
  return startsNoCase("http://") || startsNoCase("https://");
}

}  // namespace

Text FetchPageText(const Text& address) {
  Text result;
  if (!IsHttpAddress(address)) return result;
  // One session per call: no connection or cookie outlives it, and calls on
  // different threads share nothing. A direct connection, no proxy.
  InternetHandle session(InternetOpenW(L"QX@INET", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0));
  if (!session) return result;
  const std::wstring wideAddress = WideFromText(address.str());
  InternetHandle body(InternetOpenUrlW(session.get(), wideAddress.c_str(), NO_CACHE_HEADER, static_cast<DWORD>(-1),
                                       NO_CACHE_FLAGS | INTERNET_FLAG_NO_UI | INTERNET_FLAG_NO_COOKIES, 0));

  char buffer[PAGE_READ_SIZE];
  int64_t bytesRead = 0;
  while (body && bytesRead < PAGE_READ_LIMIT) {
    Pause(1);
    const int64_t wanted = std::min(PAGE_READ_SIZE, PAGE_READ_LIMIT - bytesRead);
    DWORD count = 0;
    if (!InternetReadFile(body.get(), buffer, static_cast<DWORD>(wanted), &count) || count == 0) break;
    bytesRead += count;
    result = result + TextFromBytes(buffer, count);
  }
  return result;
}
