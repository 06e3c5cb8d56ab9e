#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

// What the command line of the local conversion service asks for.
struct ServiceOptions {
  std::uint16_t port = 0;                      // on 127.0.0.1; 0 lets the system choose
  std::string mediaDir;                        // holds ID.mp4 for every video ID it serves
  std::map<std::string, std::string> answers;  // ID -> literal query answer
  std::uint64_t rate = 0;                      // media bodies' bytes per second; 0: unthrottled

  // Conversion of any other video of the site, with yt-dlp and ffmpeg.
  bool convert = true;
  std::string cacheDir;   // finished MP4s and the running jobs' folders
  std::string videoPage;  // the video's page, "{id}" replaced by its ID
  std::string ytDlp;      // empty: found on PATH
  std::string ffmpeg;     // empty: found on PATH
  std::string jsRuntime;  // empty: deno or node found on PATH, or the service's own deno
  unsigned jobs = 2;
  std::uint64_t cacheSize = 2ull << 30;
  std::uint64_t maxFileSize = 0;  // 0 until parsed: half the cache size
  unsigned jobTimeoutSeconds = 30 * 60;
  unsigned socketTimeoutSeconds = 15;
  // How long a query waits for yt-dlp to find the video before it gets the
  // address anyway: the program gives up after 60 s.
  unsigned queryWaitSeconds = 20;
  unsigned idleExitSeconds = 0;  // end after this long with nothing to do; 0: never

  // The yt-dlp and deno the service fetches and verifies itself.
  bool update = true;  // --update=auto; off: never a connection of its own
  unsigned updateIntervalSeconds = 86400;
  std::string releaseSite;  // https://HOST[:PORT][/PREFIX], GitHub's paths below it
  std::string releaseKey;   // armored OpenPGP key that signs yt-dlp's lists
  std::string caFile;       // a CA trusted besides the system's; empty: none
};

// "https://HOST[:PORT]" with an optional path prefix and no query: where
// releases come from. Anything else (http, user info, a query) is refused.
bool IsReleaseSite(std::string_view url);

// A number of bytes above 0: digits with an optional K, M, G or T (powers of 1024).
std::optional<std::uint64_t> ParseByteSize(std::string_view text);

// A whole number from 1 to `most`.
std::optional<unsigned> ParseCount(std::string_view digits, unsigned most);

// The port of "127.0.0.1:PORT", "localhost:PORT" or "PORT". Any other host is
// refused: the service only ever listens on the loopback address.
std::optional<std::uint16_t> ParseListenAddress(std::string_view address);

// The port part of a "host[:port]" text, 80 when it names none.
std::optional<std::uint16_t> PortOfHost(std::string_view hostAndPort);

// A positive number of bytes per second, digits only.
std::optional<std::uint64_t> ParseRate(std::string_view digits);

// "ID=TEXT" split at its first "="; TEXT may be empty, ID may not.
std::optional<std::pair<std::string, std::string>> ParseAnswer(std::string_view option);

// Fills `options` from the command line, starting from the compiled-in
// defaults. On a usage error returns false with `error` set.
bool ParseServiceOptions(int argc, char** argv, ServiceOptions& options, std::string& error);

// The site's own watch page, the default of --video-page (the host the
// window's label names).
std::string DefaultVideoPage();
