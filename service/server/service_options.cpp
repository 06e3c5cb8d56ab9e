/*
 * Turns the service's command line into a ServiceOptions, using GLib's option parser plus small
 * validators for ports, counts, byte sizes, rates, scripted answers and release URLs.
 * ParseServiceOptions lets GLib fill raw C strings, hands each one to an owning handle right after
 * parsing so that every return frees them, then checks and converts the values one by one,
 * stopping at the first bad one with a message in `error`. Options that are not given keep what
 * `options` already held, except the fields this code always assigns and maxFileSize, which it
 * derives from cacheSize. Answers are added to the map, not replacing what it held.
 */
#include "service/server/service_options.h"

#include <charconv>
#include <memory>

#include "glib/glib_handles.h"

namespace {

// from_chars into an unsigned refuses empty text, a sign, any trailing character (stop != end) and
// values too big for unsigned. The last test caps the rest at 65535. So "8080" gives 8080, "80x"
// and "+80" give nothing, and "0" gives port 0.
std::optional<std::uint16_t> ParsePort(std::string_view digits) {
  unsigned value = 0;
  const char* end = digits.data() + digits.size();
  auto [stop, failure] = std::from_chars(digits.data(), end, value);
  if (digits.empty() || failure != std::errc() || stop != end || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// Deleter so that a unique_ptr can free the GOptionContext on every path out of
// ParseServiceOptions.
struct GOptionContextFree {
  void operator()(GOptionContext* context) const { g_option_context_free(context); }
};

}  // namespace

std::optional<std::uint16_t> ParseListenAddress(std::string_view address) {
  const auto colon = address.rfind(':');
  if (colon == std::string_view::npos) return ParsePort(address);
  const std::string_view host = address.substr(0, colon);
  if (host != "127.0.0.1" && host != "localhost") return std::nullopt;
  return ParsePort(address.substr(colon + 1));
}

// Unlike ParseListenAddress this accepts any host. "host:" leaves an empty port, which ParsePort
// refuses, rather than falling back to 80.
std::optional<std::uint16_t> PortOfHost(std::string_view hostAndPort) {
  const auto colon = hostAndPort.rfind(':');
  if (colon == std::string_view::npos) return 80;
  return ParsePort(hostAndPort.substr(colon + 1));
}

// A leading "=" (empty ID) or no "=" at all is refused. "a=b=c" gives ("a", "b=c") and "a=" gives
// ("a", "").
std::optional<std::pair<std::string, std::string>> ParseAnswer(std::string_view option) {
  const auto equals = option.find('=');
  if (equals == std::string_view::npos || equals == 0) return std::nullopt;
  return std::pair{std::string(option.substr(0, equals)), std::string(option.substr(equals + 1))};
}

// Zero is refused, and so is anything past UINT64_MAX, through from_chars' out-of-range result.
std::optional<std::uint64_t> ParseRate(std::string_view digits) {
  std::uint64_t value = 0;
  const char* end = digits.data() + digits.size();
  auto [stop, failure] = std::from_chars(digits.data(), end, value);
  if (digits.empty() || failure != std::errc() || stop != end || value == 0) return std::nullopt;
  return value;
}

// Only the K suffix is accepted in lower case; "2m" keeps its "m", which ParseRate then refuses.
// The suffix is dropped only when a unit was recognised, so plain digits pass through whole and
// "K" alone leaves empty text, which fails.
std::optional<std::uint64_t> ParseByteSize(std::string_view text) {
  std::uint64_t unit = 1;
  if (!text.empty()) {
    switch (text.back()) {
      case 'k':
      case 'K':
        unit = 1ull << 10;
        break;
      case 'M':
        unit = 1ull << 20;
        break;
      case 'G':
        unit = 1ull << 30;
        break;
      case 'T':
        unit = 1ull << 40;
        break;
    }
    if (unit != 1) text.remove_suffix(1);
  }
  const auto value = ParseRate(text);
  // Checks for overflow before multiplying. "2G" gives 2 * 2^30 = 2147483648. "16777216T" is
  // refused because UINT64_MAX / 2^40 is 16777215.
  if (!value || *value > UINT64_MAX / unit) return std::nullopt;
  return *value * unit;
}

// Same digit rules as ParsePort, with a range of 1 to `most`. For example, "0" and "65" with a
// `most` of 64 both fail.
std::optional<unsigned> ParseCount(std::string_view digits, unsigned most) {
  unsigned value = 0;
  const char* end = digits.data() + digits.size();
  auto [stop, failure] = std::from_chars(digits.data(), end, value);
  if (digits.empty() || failure != std::errc() || stop != end || value == 0 || value > most) return std::nullopt;
  return value;
}

namespace {

// The cache's default place: $XDG_CACHE_HOME/yt-local-service.
std::string DefaultCacheDir() { return std::string(g_get_user_cache_dir()) + "/yt-local-service"; }

}  // namespace

// Every holder starts null so that an option not on the command line can be told apart from one
// that was given.
bool ParseServiceOptions(int argc, char** argv, ServiceOptions& options, std::string& error) {
  gchar* listen = nullptr;
  gchar* media = nullptr;
  gchar* rate = nullptr;
  gchar* idleExit = nullptr;
  gchar** answers = nullptr;
  gchar* cache = nullptr;
  gchar* videoPage = nullptr;
  gchar* ytDlp = nullptr;
  gchar* ffmpeg = nullptr;
  gboolean noConvert = FALSE;
  gchar* jobs = nullptr;
  gchar* cacheSize = nullptr;
  gchar* maxFileSize = nullptr;
  gchar* jobTimeout = nullptr;
  gchar* socketTimeout = nullptr;
  gchar* jsRuntime = nullptr;
  gchar* queryWait = nullptr;
  gchar* update = nullptr;
  gchar* updateInterval = nullptr;
  gchar* releaseSite = nullptr;
  gchar* releaseKey = nullptr;
  gchar* caFile = nullptr;
  // GLib requires the table to end with an all-null entry.
  const GOptionEntry entries[] = {
      {"listen", 0, 0, G_OPTION_ARG_STRING, &listen,
       "Listen on 127.0.0.1:PORT (port 0: any free port, printed on stdout)", "127.0.0.1:PORT"},
      {"media", 0, 0, G_OPTION_ARG_FILENAME, &media,
       "Serve DIR/ID.mp4 for video ID as it stands, before any conversion (default: the installed folder)", "DIR"},
      {"answer", 0, 0, G_OPTION_ARG_STRING_ARRAY, &answers,
       "Answer the query for ID with TEXT as it stands (repeatable)", "ID=TEXT"},
      {"rate", 0, 0, G_OPTION_ARG_STRING, &rate, "Send media bodies at about BYTES a second (default: at once)",
       "BYTES"},
      {"cache", 0, 0, G_OPTION_ARG_FILENAME, &cache,
       "Keep converted videos and running conversions in DIR (default $XDG_CACHE_HOME/yt-local-service)", "DIR"},
      {"video-page", 0, 0, G_OPTION_ARG_STRING, &videoPage,
       "The video's page for yt-dlp, {id} replaced by the ID (default https://" YT_VIDEO_SITE_HOST "/watch?v={id})",
       "TEMPLATE"},
      {"yt-dlp", 0, 0, G_OPTION_ARG_FILENAME, &ytDlp,
       "yt-dlp to run, exactly this one (default: the newer of the service's own and the one on PATH)", "PATH"},
      {"js-runtime", 0, 0, G_OPTION_ARG_FILENAME, &jsRuntime,
       "deno or node for yt-dlp, exactly this one (default: deno 2.3+ or node 22+ on PATH, else the service's own "
       "deno)",
       "PATH"},
      {"update", 0, 0, G_OPTION_ARG_STRING, &update,
       "auto: keep a current yt-dlp (and deno when needed) in CACHE/tools, verified before use; off: never connect "
       "(default auto)",
       "auto|off"},
      {"update-interval", 0, 0, G_OPTION_ARG_STRING, &updateInterval,
       "Check for new releases every SECONDS (default 86400)", "SECONDS"},
      {"release-site", 0, 0, G_OPTION_ARG_STRING, &releaseSite,
       "Fetch releases from URL, with GitHub's paths below it (default https://github.com)", "URL"},
      {"release-key", 0, 0, G_OPTION_ARG_FILENAME, &releaseKey,
       "yt-dlp's release key, an armored OpenPGP public key (default: the installed copy)", "FILE"},
      {"ca-file", 0, 0, G_OPTION_ARG_FILENAME, &caFile,
       "Trust the CA certificates in FILE besides the system's, for a mirror", "FILE"},
      {"ffmpeg", 0, 0, G_OPTION_ARG_FILENAME, &ffmpeg, "ffmpeg for yt-dlp to merge with (default: found on PATH)",
       "PATH"},
      {"no-convert", 0, 0, G_OPTION_ARG_NONE, &noConvert, "Serve the media folder only; convert nothing", nullptr},
      {"jobs", 0, 0, G_OPTION_ARG_STRING, &jobs, "Run at most N conversions at once (default 2)", "N"},
      {"cache-size", 0, 0, G_OPTION_ARG_STRING, &cacheSize,
       "Keep at most BYTES of finished videos (default 2G; K, M, G, T allowed)", "BYTES"},
      {"max-filesize", 0, 0, G_OPTION_ARG_STRING, &maxFileSize,
       "Refuse videos larger than BYTES, at most the cache size (default half of it)", "BYTES"},
      {"job-timeout", 0, 0, G_OPTION_ARG_STRING, &jobTimeout, "Give up a conversion after SECONDS (default 1800)",
       "SECONDS"},
      {"socket-timeout", 0, 0, G_OPTION_ARG_STRING, &socketTimeout,
       "yt-dlp gives up on a silent connection after SECONDS (default 15)", "SECONDS"},
      {"query-wait", 0, 0, G_OPTION_ARG_STRING, &queryWait,
       "Answer a query with the file's address after SECONDS even when yt-dlp has not found the video yet "
       "(default 20; the program gives up after 60)",
       "SECONDS"},
      {"idle-exit", 0, 0, G_OPTION_ARG_STRING, &idleExit,
       "End after SECONDS without connections or work (default: never), as when started on demand", "SECONDS"},
      {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr}};

  std::unique_ptr<GOptionContext, GOptionContextFree> context(
      g_option_context_new("- the local video conversion service"));
  g_option_context_add_main_entries(context.get(), entries, nullptr);
  g_option_context_set_description(
      context.get(),
      "With --update=auto the service keeps a current yt-dlp in CACHE/tools (about 30 MB: the release file, "
      "unpacked and compiled) and, when the system has no deno 2.3+ (or no node 22+ for a yt-dlp that bundles its "
      "solver scripts), deno (about 100 MB) with its module cache (a few MB). They are not counted in --cache-size. "
      "yt-dlp is used only after its list of sums verifies against yt-dlp's release key and the file matches it; "
      "deno, which signs nothing, after its published sum matches over certificate-checked HTTPS.\n\n"
      "What is bounded: finished videos by --cache-size (a file just made, or whose address went out in the last "
      "ten minutes, is never the one evicted, so the total may pass it for a while); running conversions, on top, "
      "by --jobs times about twice --max-filesize (the streams and the merged file).");
  // The parse removes the options it recognises from argv and lowers argc, leaving the program
  // name and any stray arguments.
  GError* rawError = nullptr;
  const bool parsed = g_option_context_parse(context.get(), &argc, &argv, &rawError);
  // Wrapped before the success check, so strings GLib may have set before it failed are still
  // released.
  GCharPtr listenText(listen);
  GCharPtr mediaText(media);
  GCharPtr rateText(rate);
  GCharPtr idleExitText(idleExit);
  GStrvPtr answerTexts(answers);
  GCharPtr cacheText(cache), videoPageText(videoPage), ytDlpText(ytDlp), ffmpegText(ffmpeg), jobsText(jobs),
      cacheSizeText(cacheSize), maxFileSizeText(maxFileSize), jobTimeoutText(jobTimeout),
      socketTimeoutText(socketTimeout), queryWaitText(queryWait), jsRuntimeText(jsRuntime), updateText(update),
      updateIntervalText(updateInterval), releaseSiteText(releaseSite), releaseKeyText(releaseKey), caFileText(caFile);
  if (!parsed) {
    GErrorPtr failure(rawError);
    error = failure->message;
    return false;
  }
  // After parsing, argv[1] is the first argument that was not an option.
  if (argc > 1) {
    error = std::string("unexpected argument: ") + argv[1];
    return false;
  }

  // Without --listen the port comes from the compiled-in host through PortOfHost, which does not
  // insist on loopback. Only an explicit --listen goes through the loopback check.
  const std::string_view listenAddress = listenText ? listenText.get() : YT_SERVICE_HOST;
  const auto port = listenText ? ParseListenAddress(listenAddress) : PortOfHost(listenAddress);
  if (!port) {
    error = "--listen takes 127.0.0.1:PORT, got " + std::string(listenAddress);
    return false;
  }
  options.port = *port;
  options.mediaDir = mediaText ? mediaText.get() : YT_SERVICE_MEDIA_DIR;
  if (rateText) {
    const auto bytesPerSecond = ParseRate(rateText.get());
    if (!bytesPerSecond) {
      error = "--rate takes a number of bytes per second above 0, got " + std::string(rateText.get());
      return false;
    }
    options.rate = *bytesPerSecond;
  }
  if (idleExitText) {
    const auto seconds = ParseCount(idleExitText.get(), 86400);
    if (!seconds) {
      error = "--idle-exit takes a number of seconds from 1 to 86400, got " + std::string(idleExitText.get());
      return false;
    }
    options.idleExitSeconds = *seconds;
  }
  // The array is null when no --answer was given. A later answer for the same ID replaces an
  // earlier one: "--answer a=1 --answer a=2" keeps "2".
  for (char** answer = answerTexts.get(); answer && *answer; ++answer) {
    auto parsedAnswer = ParseAnswer(*answer);
    if (!parsedAnswer) {
      error = std::string("--answer takes ID=TEXT, got ") + *answer;
      return false;
    }
    options.answers.insert_or_assign(std::move(parsedAnswer->first), std::move(parsedAnswer->second));
  }

  options.convert = !noConvert;
  options.cacheDir = cacheText ? cacheText.get() : DefaultCacheDir();
  options.videoPage = videoPageText ? videoPageText.get() : DefaultVideoPage();
  // The template is checked only for containing "{id}"; the default always passes.
  if (options.videoPage.find("{id}") == std::string::npos) {
    error = "--video-page needs {id} where the video ID goes, got " + options.videoPage;
    return false;
  }
  // Empty strings stand for "not given", with the meanings the header gives for them.
  options.ytDlp = ytDlpText ? ytDlpText.get() : "";
  options.ffmpeg = ffmpegText ? ffmpegText.get() : "";
  options.jsRuntime = jsRuntimeText ? jsRuntimeText.get() : "";
  // Only "auto" and "off" are valid; without --update the existing value stays.
  if (updateText) {
    const std::string_view mode = updateText.get();
    if (mode != "auto" && mode != "off") {
      error = "--update takes auto or off, got " + std::string(mode);
      return false;
    }
    options.update = mode == "auto";
  }
  options.releaseSite = releaseSiteText ? releaseSiteText.get() : "https://github.com";
  while (options.releaseSite.size() > 8 && options.releaseSite.ends_with('/')) options.releaseSite.pop_back();
  if (!IsReleaseSite(options.releaseSite)) {
    error = "--release-site takes https://HOST[:PORT][/PATH], got " + options.releaseSite;
    return false;
  }
  options.releaseKey = releaseKeyText ? releaseKeyText.get() : YT_SERVICE_RELEASE_KEY;
  options.caFile = caFileText ? caFileText.get() : "";
  // Text that was not given returns true and leaves the default in `into`. A bad value names the
  // option and its range in `error`.
  const auto count = [&error](const GCharPtr& text, const char* name, unsigned most, unsigned& into) {
    if (!text) return true;
    const auto value = ParseCount(text.get(), most);
    if (!value) {
      error = std::string(name) + " takes a whole number from 1 to " + std::to_string(most) + ", got " + text.get();
      return false;
    }
    into = *value;
    return true;
  };
  // Same pattern as `count`, for sizes that take K, M, G or T.
  const auto bytes = [&error](const GCharPtr& text, const char* name, std::uint64_t& into) {
    if (!text) return true;
    const auto value = ParseByteSize(text.get());
    if (!value) {
      error = std::string(name) + " takes a number of bytes above 0 (K, M, G, T allowed), got " + text.get();
      return false;
    }
    into = *value;
    return true;
  };
  // Stops at the first bad option; the options checked before it have already been written into
  // `options`.
  if (!count(jobsText, "--jobs", 64, options.jobs) ||
      !count(jobTimeoutText, "--job-timeout", 7 * 24 * 3600, options.jobTimeoutSeconds) ||
      !count(socketTimeoutText, "--socket-timeout", 3600, options.socketTimeoutSeconds) ||
      !count(queryWaitText, "--query-wait", 50, options.queryWaitSeconds) ||
      !count(updateIntervalText, "--update-interval", 365 * 24 * 3600, options.updateIntervalSeconds) ||
      !bytes(cacheSizeText, "--cache-size", options.cacheSize) ||
      !bytes(maxFileSizeText, "--max-filesize", options.maxFileSize))
    return false;
  // The default is derived only after --cache-size has been applied. For example,
  // "--cache-size=3G" gives a maximum file size of 1610612736 bytes.
  if (!maxFileSizeText) options.maxFileSize = options.cacheSize / 2;
  // An explicit --max-filesize equal to the cache size is allowed; only a larger one is refused.
  if (options.maxFileSize > options.cacheSize) {
    error = "--max-filesize (" + std::to_string(options.maxFileSize) + ") is larger than --cache-size (" +
            std::to_string(options.cacheSize) + "): no such video could be kept";
    return false;
  }
  return true;
}

// Copied into a std::string because g_uri_parse needs NUL-terminated text. A parse failure returns
// false. Otherwise the scheme must be https, the host non-empty, and there may be no user info,
// query or fragment; a port and a path are allowed.
bool IsReleaseSite(std::string_view url) {
  GUri* raw = g_uri_parse(std::string(url).c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!raw) return false;
  GUriPtr uri(raw);
  const char* host = g_uri_get_host(uri.get());
  return g_strcmp0(g_uri_get_scheme(uri.get()), "https") == 0 && host && *host && !g_uri_get_userinfo(uri.get()) &&
         !g_uri_get_query(uri.get()) && !g_uri_get_fragment(uri.get());
}

// The host macro is joined to the literals at compile time.
std::string DefaultVideoPage() { return "https://" YT_VIDEO_SITE_HOST "/watch?v={id}"; }
