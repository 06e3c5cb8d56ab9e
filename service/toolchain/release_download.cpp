/*
 * Fetches release files over HTTPS with libcurl, one request at a time, and follows redirects
 * itself. Get sets up a fresh easy handle for each request, streams the body into a file through
 * Sink and Write, and reports the status and any redirect target. LatestTag and Download build the
 * release URLs and read those answers. Download loops over redirects and has AllowedHop vet each
 * target before the next Get. A process-wide cancelled flag, read by Progress during every
 * transfer, lets Cancel abort whatever request is running.
 */
#include "service/toolchain/release_download.h"

#include <curl/curl.h>
#include <glib.h>

#include <array>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string_view>

namespace {

// Where github.com sends the downloads of release files.
constexpr std::array<std::string_view, 3> kGitHubAssetHosts = {
    "objects.githubusercontent.com", "release-assets.githubusercontent.com", "github-releases.githubusercontent.com"};
// Download runs hops 0 through 5, so one first request plus at most five redirects.
constexpr int kMaxRedirects = 5;
// The system's CA folder: with a CA file given, libcurl (OpenSSL) trusts
// both the file and this folder.
constexpr const char* kSystemCaPath = "/etc/ssl/certs";

// Cancel sets this and the shown code never clears it, so once it is set every later transfer is
// aborted by Progress as well.
volatile std::sig_atomic_t cancelled = 0;

// These deleters let unique_ptr release each libcurl or stdio resource on every return path of Get
// and UrlPart.
struct CurlCleanup {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
using CurlPtr = std::unique_ptr<CURL, CurlCleanup>;
struct CurlUrlCleanup {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using CurlUrlPtr = std::unique_ptr<CURLU, CurlUrlCleanup>;
struct CurlFree {
  void operator()(char* text) const { curl_free(text); }
};
using CurlText = std::unique_ptr<char, CurlFree>;
struct FileClose {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileClose>;

// Holds the state Get and Write share for one transfer. limit is maxBytes, and tooLarge records
// that Write refused a chunk, so Get reports the size instead of a bare write error.
struct Sink {
  std::FILE* file = nullptr;
  std::uint64_t written = 0;
  std::uint64_t limit = 0;
  bool tooLarge = false;
};

// libcurl's write callback. Returning anything other than size * count makes libcurl stop with a
// write error. A chunk that would pass the limit is refused whole: with limit 65536 and 65000
// written, a 1000-byte chunk gives 66000 > 65536, so none of it is written.
std::size_t Write(char* data, std::size_t size, std::size_t count, void* user) {
  Sink& sink = *static_cast<Sink*>(user);
  const std::size_t bytes = size * count;
  if (sink.written + bytes > sink.limit) {
    sink.tooLarge = true;
    return 0;
  }
  sink.written += bytes;
  // A short fwrite also returns less than bytes and so ends the transfer.
  return std::fwrite(data, 1, bytes, sink.file);
}

// Runs repeatedly during a transfer because Get turns progress reporting on. A nonzero return
// makes curl_easy_perform fail with CURLE_ABORTED_BY_CALLBACK.
int Progress(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) { return cancelled ? 1 : 0; }

// Parses url with libcurl's URL API and copies out one part. It returns false, leaving value
// unchanged, when the URL does not parse or lacks that part.
bool UrlPart(const std::string& url, CURLUPart part, std::string& value) {
  const CurlUrlPtr handle(curl_url());
  char* text = nullptr;
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK ||
      curl_url_get(handle.get(), part, &text, 0) != CURLUE_OK)
    return false;
  // libcurl allocates the part's text, and it must be given back through curl_free.
  const CurlText owned(text);
  value = owned.get();
  return true;
}

}  // namespace

// What Get reports of a completed response: the HTTP status and, for a redirect, the absolute
// address libcurl resolved.
struct ReleaseSite::Answer {
  long status = 0;
  std::string location;  // absolute, for 3xx
};

ReleaseSite::ReleaseSite(std::string siteUrl, std::string caFile, long stallSeconds)
    : site_(std::move(siteUrl)), caFile_(std::move(caFile)), stallSeconds_(stallSeconds) {
  while (!site_.empty() && site_.back() == '/') site_.pop_back();
  curl_global_init(CURL_GLOBAL_DEFAULT);
  UrlPart(site_, CURLUPART_HOST, siteHost_);
}

// It only stores to a sig_atomic_t flag, which is what lets a signal handler call it.
void ReleaseSite::Cancel() { cancelled = 1; }
bool ReleaseSite::Cancelled() { return cancelled != 0; }

// A redirect target must parse and use https in any letter case. Its host must equal the site's
// host or one of the asset hosts, compared case-insensitively. Otherwise error names what was
// refused.
bool ReleaseSite::AllowedHop(const std::string& url, std::string& error) const {
  std::string scheme;
  std::string host;
  if (!UrlPart(url, CURLUPART_SCHEME, scheme) || !UrlPart(url, CURLUPART_HOST, host)) {
    error = "bad address " + url;
    return false;
  }
  if (g_ascii_strcasecmp(scheme.c_str(), "https") != 0) {
    error = "redirect to " + scheme + " refused";
    return false;
  }
  if (g_ascii_strcasecmp(host.c_str(), siteHost_.c_str()) == 0) return true;
  for (const std::string_view allowed : kGitHubAssetHosts)
    if (g_ascii_strcasecmp(host.c_str(), std::string(allowed).c_str()) == 0) return true;
  error = "redirect to " + host + " refused";
  return false;
}

// One request, no redirect followed: every handle is set up here.
bool ReleaseSite::Get(const std::string& url, const std::string& file, std::uint64_t maxBytes, long maxSeconds,
                      Answer& answer, std::string& error) const {
  const CurlPtr curl(curl_easy_init());
  if (!curl) {
    error = "libcurl failed to start";
    return false;
  }
  // The "e" asks glibc for close-on-exec. The file is truncated on every call, so each redirect
  // hop overwrites the previous body.
  FilePtr out(std::fopen(file.c_str(), "wbe"));
  if (!out) {
    error = "cannot write " + file;
    return false;
  }
  Sink sink{out.get(), 0, maxBytes, false};
  char curlError[CURL_ERROR_SIZE] = "";
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  // Redirects are not followed here: each 3xx comes back to Download, which vets it with
  // AllowedHop.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  // With a CA file, CAPATH keeps the system folder trusted as well, so the file adds to the
  // system's CAs.
  if (!caFile_.empty()) {
    curl_easy_setopt(c, CURLOPT_CAINFO, caFile_.c_str());
    curl_easy_setopt(c, CURLOPT_CAPATH, kSystemCaPath);
  }
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, stallSeconds_);
  // A stall is under 1 byte per second for stallSeconds_ in a row. libcurl then fails with
  // CURLE_OPERATION_TIMEDOUT, the same code the overall TIMEOUT gives.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, stallSeconds_);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, maxSeconds);
  // This refuses a response whose announced size is already too large. Write enforces the same
  // bound when the size is unknown or the body runs longer.
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(maxBytes));
  curl_easy_setopt(c, CURLOPT_USERAGENT, "yt-toolchain-update");
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, Write);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, Progress);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, curlError);
  const CURLcode code = curl_easy_perform(c);
  // The file is flushed whether or not the transfer worked. A flush failure matters only once the
  // transfer itself succeeded.
  const bool flushed = std::fflush(out.get()) == 0;
  if (code != CURLE_OK) {
    if (sink.tooLarge || code == CURLE_FILESIZE_EXCEEDED)
      error = "larger than " + std::to_string(maxBytes) + " bytes";
    else if (code == CURLE_OPERATION_TIMEDOUT) {
      // Stall and overall limit share one error code, so elapsed time tells them apart. With
      // maxSeconds 30 and stallSeconds_ 15, a failure after 16 s reads as stalled and one after 30
      // s as too long.
      double seconds = 0;
      curl_easy_getinfo(c, CURLINFO_TOTAL_TIME, &seconds);
      error = seconds >= static_cast<double>(maxSeconds)
                  ? "took longer than " + std::to_string(maxSeconds) + " s"
                  : "stalled (nothing came for " + std::to_string(stallSeconds_) + " s)";
    } else if (code == CURLE_ABORTED_BY_CALLBACK)
      error = "cancelled";
    else
      error = curlError[0] ? curlError : curl_easy_strerror(code);
    return false;
  }
  if (!flushed) {
    error = "cannot write " + file;
    return false;
  }
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &answer.status);
  char* location = nullptr;
  // libcurl gives the absolute URL it would have followed, even with following off, or null when
  // there is no redirect.
  curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &location);
  answer.location = location ? location : "";
  return true;
}

bool ReleaseSite::LatestTag(const std::string& project, std::string& tag, std::string& error) const {
  const std::string url = site_ + "/" + project + "/releases/latest";
  Answer answer;
  if (!Get(url, "/dev/null", 64 * 1024, stallSeconds_ * 2, answer, error)) {
    error = url + ": " + error;
    return false;
  }
  if (answer.status < 300 || answer.status > 399 || answer.location.empty()) {
    error = url + " answered " + std::to_string(answer.status) + " instead of a redirect to the latest release";
    return false;
  }
  std::string path;
  if (!UrlPart(answer.location, CURLUPART_PATH, path)) {
    error = url + " redirected to a bad address";
    return false;
  }
  constexpr std::string_view kTagPath = "/releases/tag/";
  const std::size_t at = path.rfind(kTagPath);
  if (at == std::string::npos) {
    error = url + " redirected to " + answer.location + ", not to a release";
    return false;
  }
  tag = path.substr(at + kTagPath.size());
  return true;
}

// Each hop is a separate Get into the same file. Only a final 200 succeeds; any other status
// outside 3xx fails.
bool ReleaseSite::Download(const std::string& project, const std::string& tag, const std::string& name,
                           const std::string& file, std::uint64_t maxBytes, long maxSeconds, std::string& error) const {
  std::string url = site_ + "/" + project + "/releases/download/" + tag + "/" + name;
  for (int hop = 0; hop <= kMaxRedirects; ++hop) {
    Answer answer;
    if (!Get(url, file, maxBytes, maxSeconds, answer, error)) {
      error = "download of " + name + " " + error;
      return false;
    }
    if (answer.status == 200) return true;
    if (answer.status < 300 || answer.status > 399) {
      error = "download of " + name + " failed: HTTP " + std::to_string(answer.status);
      return false;
    }
    if (answer.location.empty() || !AllowedHop(answer.location, error)) {
      error = "download of " + name + ": " + (answer.location.empty() ? "redirect without a Location" : error);
      return false;
    }
    url = answer.location;
  }
  error = "download of " + name + ": more than " + std::to_string(kMaxRedirects) + " redirects";
  return false;
}
