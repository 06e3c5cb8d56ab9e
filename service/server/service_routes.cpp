#include "service/server/service_routes.h"

#include <optional>
#include <string>
#include <string_view>

#include "glib/glib_handles.h"
#include "service/core/request_gate.h"
#include "service/core/video_query.h"
#include "service/report/banner_line.h"
#include "service/report/banner_picture.h"
#include "service/report/status_page.h"
#include "service/server/conversion_manager.h"
#include "service/server/media_library.h"
#include "service/server/media_stream.h"
#include "service/server/response_headers.h"

namespace {

// The only agent whose query may start a conversion: the program's own. A
// web page can make a browser ask the service, but not under this name.
constexpr std::string_view PROGRAM_AGENT = "QX@INET";

constexpr std::string_view QUERY_PATH = "/vd/vd.php";
constexpr std::string_view REDIRECT_PREFIX = "/get/";
constexpr std::string_view MEDIA_PREFIX = "/media/";
constexpr std::string_view MEDIA_SUFFIX = ".mp4";

// The ID in PREFIX + ID + ".mp4", or nothing when the path has another shape.
std::optional<std::string_view> VideoIdInPath(std::string_view path, std::string_view prefix) {
  if (!path.starts_with(prefix) || !path.ends_with(MEDIA_SUFFIX)) return std::nullopt;
  if (path.size() < prefix.size() + MEDIA_SUFFIX.size()) return std::nullopt;
  return path.substr(prefix.size(), path.size() - prefix.size() - MEDIA_SUFFIX.size());
}

void AnswerNotFound(SoupServerMessage* msg) {
  AnswerWithBody(msg, SOUP_STATUS_NOT_FOUND, "text/html",
                 "<html><head><title>404 Not Found</title></head><body>Not Found</body></html>\n");
}

void AnswerBadGateway(SoupServerMessage* msg) {
  AnswerWithBody(msg, SOUP_STATUS_BAD_GATEWAY, "text/html",
                 "<html><head><title>502 Bad Gateway</title></head><body>The conversion failed</body></html>\n");
}

void AnswerForbidden(SoupServerMessage* msg) {
  AnswerWithBody(msg, SOUP_STATUS_FORBIDDEN, "text/html",
                 "<html><head><title>403 Forbidden</title></head><body>Forbidden</body></html>\n");
}

std::string_view RequestHeader(SoupServerMessage* msg, const char* name) {
  const char* value = soup_message_headers_get_one(soup_server_message_get_request_headers(msg), name);
  return value ? value : std::string_view();
}

// A request answered later: the message is paused and kept alive until
// then. If the client goes away first, whatever it waited for is withdrawn
// (the conversion itself goes on into the cache).
struct HeldMessage {
  SoupServerMessage* msg;
  const ServiceSetup* setup;
  std::string id;
  ConversionManager::Token token = 0;
  gulong goneHandler = 0;
  guint timer = 0;

  HeldMessage(SoupServerMessage* message, const ServiceSetup& serviceSetup, std::string videoId)
      : msg(static_cast<SoupServerMessage*>(g_object_ref(message))), setup(&serviceSetup), id(std::move(videoId)) {}

  void Hold() {
    soup_server_message_pause(msg);
    goneHandler = g_signal_connect(msg, "finished", G_CALLBACK(OnGone), this);
  }
  // Ends the wait; with `resume` the answer set meanwhile goes out.
  void Release(bool resume, bool withdraw) {
    if (goneHandler != 0) g_signal_handler_disconnect(msg, goneHandler);
    if (timer != 0) g_source_remove(timer);
    if (withdraw && token != 0) setup->conversions->Withdraw(id, token);
    if (resume) soup_server_message_unpause(msg);
    g_object_unref(msg);
    delete this;
  }
  static void OnGone(SoupServerMessage*, gpointer self) {
    auto* held = static_cast<HeldMessage*>(self);
    held->goneHandler = 0;
    held->Release(false, true);
  }
};

std::string FileAddress(const ServiceSetup& setup, std::string_view id) {
  return setup.origin + std::string(REDIRECT_PREFIX) + std::string(id) + std::string(MEDIA_SUFFIX);
}

void AnswerQueryText(SoupServerMessage* msg, const std::string& text) {
  AnswerWithBody(msg, SOUP_STATUS_OK, "text/plain; charset=utf-8", text);
}

// The query of an ID that is not in the media folder: the conversion starts
// (or is joined), and the answer comes from that same run.
void AnswerConversionQuery(SoupServerMessage* msg, const ServiceSetup& setup, const std::string& id) {
  if (RequestHeader(msg, "User-Agent") != PROGRAM_AGENT) {
    AnswerForbidden(msg);
    return;
  }
  auto* held = new HeldMessage(msg, setup, id);
  const auto result = setup.conversions->Request(id, [held](bool found) {
    held->token = 0;
    AnswerQueryText(held->msg, found ? FileAddress(*held->setup, held->id) : std::string());
    held->Release(true, false);
  });
  using Kind = ConversionManager::QueryResult::Kind;
  if (result.kind != Kind::kPending) {
    held->Release(false, false);
    AnswerQueryText(msg, result.kind == Kind::kAddress ? FileAddress(setup, id) : std::string());
    return;
  }
  held->token = result.token;
  held->Hold();
  // Still no word from yt-dlp: the address, which fails later if the run does.
  held->timer = g_timeout_add_seconds(
      setup.options.queryWaitSeconds,
      [](gpointer data) -> gboolean {
        auto* late = static_cast<HeldMessage*>(data);
        late->timer = 0;
        AnswerQueryText(late->msg, FileAddress(*late->setup, late->id));
        late->Release(true, true);
        return G_SOURCE_REMOVE;
      },
      held);
}

// A cached file goes out with its length, and is kept from eviction while it does.
void ServeCachedFile(SoupServerMessage* msg, const ServiceSetup& setup, const std::string& id) {
  ConversionManager* conversions = setup.conversions;
  const std::string path = conversions->BeginServe(id);
  struct Serving {
    ConversionManager* conversions;
    std::string id;
  };
  auto* serving = new Serving{conversions, id};
  g_signal_connect_data(
      msg, "finished", G_CALLBACK(+[](SoupServerMessage*, gpointer data) {
        auto* s = static_cast<Serving*>(data);
        s->conversions->EndServe(s->id);
        s->id.clear();
      }),
      serving, [](gpointer data, GClosure*) { delete static_cast<Serving*>(data); }, G_CONNECT_DEFAULT);
  if (!StreamMediaFile(msg, path, setup.options.rate)) AnswerNotFound(msg);
}

void AnswerByState(SoupServerMessage* msg, const ServiceSetup& setup, const std::string& id, FileState state) {
  switch (state) {
    case FileState::Cached:
      ServeCachedFile(msg, setup, id);
      return;
    case FileState::Failed:
      AnswerBadGateway(msg);
      return;
    case FileState::NotFound:
    case FileState::Converting:
      AnswerNotFound(msg);
      return;
  }
}

// The file of a converted ID. While the conversion runs, HEAD answers at
// once without a length (the program then shows its moving band) and GET
// waits for the end, so that a failure still gets its status.
void AnswerConvertedFile(SoupServerMessage* msg, const ServiceSetup& setup, const std::string& id) {
  const FileState state = setup.conversions->StateOf(id);
  if (state != FileState::Converting) {
    AnswerByState(msg, setup, id, state);
    return;
  }
  if (soup_server_message_get_method(msg) == SOUP_METHOD_HEAD) {
    soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
    soup_message_headers_append(headers, "Content-Type", "video/mp4");
    soup_message_headers_set_encoding(headers, SOUP_ENCODING_CHUNKED);
    return;
  }
  auto* held = new HeldMessage(msg, setup, id);
  const bool waiting = setup.conversions->WaitForFile(
      id,
      [held](FileState final) {
        held->token = 0;
        AnswerByState(held->msg, *held->setup, held->id, final);
        held->Release(true, false);
      },
      held->token);
  if (!waiting) {
    held->Release(false, false);
    AnswerByState(msg, setup, id, setup.conversions->StateOf(id));
    return;
  }
  held->Hold();
}

// The decoded value of the first `name`=value pair of the request's query.
// Decoded here from the raw query rather than taken from libsoup's table of
// C strings, which would silently cut a value at an escaped zero byte
// ("vid=known%00junk" would then name a known video).
std::optional<std::string> QueryParameter(SoupServerMessage* msg, std::string_view name) {
  const char* raw = g_uri_get_query(soup_server_message_get_uri(msg));
  std::string_view rest = raw ? raw : "";
  while (!rest.empty()) {
    const auto end = rest.find('&');
    const std::string_view pair = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    const auto equals = pair.find('=');
    if (pair.substr(0, equals) != name) continue;
    std::string value(equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1));
    for (char& c : value)
      if (c == '+') c = ' ';
    GBytesPtr decoded(g_uri_unescape_bytes(value.c_str(), static_cast<gssize>(value.size()), nullptr, nullptr));
    if (!decoded) return std::nullopt;
    gsize size = 0;
    const auto* bytes = static_cast<const char*>(g_bytes_get_data(decoded.get(), &size));
    return std::string(bytes ? bytes : "", size);
  }
  return std::nullopt;
}

// The conversion query. Known IDs get their file's address; an ID the
// command line gave an answer for gets that text as it stands; every other
// query, malformed ones included, gets an empty body, as the real service does.
void AnswerQuery(SoupServerMessage* msg, const ServiceSetup& setup) {
  const auto vid = QueryParameter(msg, "vid");
  const auto format = QueryParameter(msg, "vformat");
  if (vid) {
    if (auto scripted = setup.options.answers.find(*vid); scripted != setup.options.answers.end()) {
      AnswerQueryText(msg, scripted->second);
      return;
    }
    if (format == "mp4" && MediaFileFor(setup.options.mediaDir, *vid)) {
      AnswerQueryText(msg, FileAddress(setup, *vid));
      return;
    }
  }
  if (setup.starting) {
    // Held until the tools are known; a client that leaves is let go.
    g_object_ref(msg);
    soup_server_message_pause(msg);
    g_signal_connect(msg, "finished", G_CALLBACK(+[](SoupServerMessage* gone, gpointer data) {
                       auto& held = *static_cast<std::vector<SoupServerMessage*>*>(data);
                       std::erase(held, gone);
                       g_object_unref(gone);
                     }),
                     &setup.heldForStart);
    setup.heldForStart.push_back(msg);
    return;
  }
  if (setup.conversions) {
    const char* raw = g_uri_get_query(soup_server_message_get_uri(msg));
    if (const auto text = RawVidText(raw ? raw : "")) {
      if (const auto id = VideoIdFromInput(*text)) {
        AnswerConversionQuery(msg, setup, *id);
        return;
      }
    }
  }
  AnswerQueryText(msg, "");
}

ServiceSnapshot SnapshotOf(const ServiceSetup& setup) { return setup.snapshot ? setup.snapshot() : ServiceSnapshot{}; }

// Drawn at each request from the state of this moment, so neither the pane
// nor anything between may keep it.
void AnswerBanner(SoupServerMessage* msg, const ServiceSetup& setup) {
  std::string error;
  const auto png = DrawBanner(BannerLine(SnapshotOf(setup)), error);
  if (!png) {
    g_printerr("yt-local-service: cannot draw the banner: %s\n", error.c_str());
    AnswerWithBody(msg, SOUP_STATUS_INTERNAL_SERVER_ERROR, "text/plain", "");
    return;
  }
  AnswerWithBody(msg, SOUP_STATUS_OK, "image/png", *png);
  soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Cache-Control", "no-store");
}

void AnswerStatusPage(SoupServerMessage* msg, const ServiceSetup& setup) {
  AnswerWithBody(msg, SOUP_STATUS_OK, "text/html; charset=utf-8", StatusPageHtml(SnapshotOf(setup), YT_PRODUCT_DOMAIN));
  soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Cache-Control", "no-store");
}

// Runs once the headers are in, before the body: a refused request's body
// is read and dropped as it comes, never stored, and its connection closes
// after the answer.
void GateRequest(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer) {
  SoupMessageHeaders* response = soup_server_message_get_response_headers(msg);
  // No page may frame what the service serves.
  soup_message_headers_replace(response, "Content-Security-Policy", "frame-ancestors 'none'");
  SoupMessageHeaders* request = soup_server_message_get_request_headers(msg);
  RequestFacts facts;
  facts.method = soup_server_message_get_method(msg);
  facts.path = path;
  facts.host = RequestHeader(msg, "Host");
  if (const char* origin = soup_message_headers_get_one(request, "Origin")) facts.origin = origin;
  facts.fetchSite = RequestHeader(msg, "Sec-Fetch-Site");
  facts.fetchMode = RequestHeader(msg, "Sec-Fetch-Mode");
  facts.fetchDest = RequestHeader(msg, "Sec-Fetch-Dest");
  if (soup_message_headers_get_encoding(request) == SOUP_ENCODING_CONTENT_LENGTH)
    facts.contentLength = static_cast<std::uint64_t>(soup_message_headers_get_content_length(request));
  facts.transferEncoding = soup_message_headers_get_one(request, "Transfer-Encoding") != nullptr;

  const GateVerdict verdict = JudgeRequest(facts);
  if (verdict == GateVerdict::kPass) return;
  soup_message_body_set_accumulate(soup_server_message_get_request_body(msg), FALSE);
  switch (verdict) {
    case GateVerdict::kMethodNotAllowed:
      AnswerWithBody(msg, SOUP_STATUS_METHOD_NOT_ALLOWED, "text/plain", "");
      soup_message_headers_append(response, "Allow", "GET, HEAD");
      break;
    case GateVerdict::kBodyNotAccepted:
      AnswerWithBody(msg, SOUP_STATUS_REQUEST_ENTITY_TOO_LARGE, "text/plain", "");
      break;
    case GateVerdict::kForbidden:
    case GateVerdict::kPass:
      AnswerForbidden(msg);
      break;
  }
  soup_message_headers_replace(response, "Connection", "close");
}

void HandleRequest(SoupServer*, SoupServerMessage* msg, const char* rawPath, GHashTable*, gpointer data) {
  const auto& setup = *static_cast<const ServiceSetup*>(data);
  const std::string_view path = rawPath;
  if (path == "/") {
    AnswerStatusPage(msg, setup);
  } else if (path == BANNER_PATH) {
    AnswerBanner(msg, setup);
  } else if (path == QUERY_PATH) {
    AnswerQuery(msg, setup);
  } else if (auto id = VideoIdInPath(path, REDIRECT_PREFIX); id && MediaFileFor(setup.options.mediaDir, *id)) {
    AnswerWithRedirect(msg, setup.origin + std::string(MEDIA_PREFIX) + std::string(*id) + std::string(MEDIA_SUFFIX));
  } else if (auto mediaId = VideoIdInPath(path, MEDIA_PREFIX)) {
    const auto file = MediaFileFor(setup.options.mediaDir, *mediaId);
    if (file) {
      if (!StreamMediaFile(msg, *file, setup.options.rate)) AnswerNotFound(msg);
    } else if (setup.conversions && IsSiteVideoId(*mediaId)) {
      AnswerConvertedFile(msg, setup, std::string(*mediaId));
    } else {
      AnswerNotFound(msg);
    }
  } else if (auto convertedId = VideoIdInPath(path, REDIRECT_PREFIX);
             convertedId && setup.conversions && IsSiteVideoId(*convertedId)) {
    const std::string id(*convertedId);
    switch (setup.conversions->StateOf(id)) {
      case FileState::Cached:
      case FileState::Converting:
        AnswerWithRedirect(msg, setup.origin + std::string(MEDIA_PREFIX) + id + std::string(MEDIA_SUFFIX));
        break;
      case FileState::Failed:
        AnswerBadGateway(msg);
        break;
      case FileState::NotFound:
        AnswerNotFound(msg);
        break;
    }
  } else {
    AnswerNotFound(msg);
  }
}

}  // namespace

void FinishStarting(ServiceSetup& setup) {
  setup.starting = false;
  auto held = std::move(setup.heldForStart);
  setup.heldForStart.clear();
  for (SoupServerMessage* msg : held) {
    g_signal_handlers_disconnect_matched(msg, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, &setup.heldForStart);
    // Let go first: the answer may hold it again, for a conversion.
    soup_server_message_unpause(msg);
    AnswerQuery(msg, setup);
    g_object_unref(msg);
  }
}

void AddServiceRoutes(SoupServer* server, const ServiceSetup& setup) {
  soup_server_add_early_handler(server, nullptr, GateRequest, nullptr, nullptr);
  soup_server_add_handler(server, nullptr, HandleRequest, const_cast<ServiceSetup*>(&setup), nullptr);
}
