// The local conversion service: it answers the program's query with an
// address on itself, redirects that address to the file, and serves MP4
// files of a folder, the banner and the status page. Any other video of the
// site is converted on request with yt-dlp and ffmpeg into a cache folder
// and served from there. It listens on 127.0.0.1 only.
//
// stdout: the port (first line), then the service's own log: what it found
// at start, one line per finished conversion. stderr: one line per request.
#include <gio/gio.h>
#include <glib-unix.h>
#include <libsoup/soup.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "glib/glib_handles.h"
#include "service/core/log_text.h"
#include "service/report/job_history.h"
#include "service/report/service_snapshot.h"
#include "service/server/conversion_manager.h"
#include "service/server/file_work.h"
#include "service/server/idle_exit.h"
#include "service/server/request_log.h"
#include "service/server/service_options.h"
#include "service/server/service_routes.h"
#include "service/server/socket_activation.h"
#include "service/server/tools.h"
#include "service/server/video_cache.h"
#include "service/toolchain/toolchain.h"

namespace {

gboolean QuitLoop(gpointer loop) {
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_CONTINUE;
}

// The port the server actually listens on (differs from the requested one
// when that was 0).
guint ListeningPort(SoupServer* server) {
  GSList* uris = soup_server_get_uris(server);
  const guint port = uris ? static_cast<guint>(g_uri_get_port(static_cast<GUri*>(uris->data))) : 0;
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  return port;
}

void LogLine(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

std::string Mebibytes(std::uint64_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

// The update helper: beside this program in a build folder, else where the
// package installs it.
std::string ToolchainHelper() {
  GCharPtr self(g_file_read_link("/proc/self/exe", nullptr));
  if (self) {
    GCharPtr dir(g_path_get_dirname(self.get()));
    const std::string beside = std::string(dir.get()) + "/yt-toolchain-update";
    if (g_file_test(beside.c_str(), G_FILE_TEST_IS_EXECUTABLE)) return beside;
  }
  return YT_SERVICE_TOOLCHAIN_HELPER;
}

UpdateSettings UpdateSettingsFor(const ServiceOptions& options, const FoundTools& tools) {
  UpdateSettings settings;
  settings.enabled = options.update && !(tools.ytDlpGiven && !tools.runtimeGiven.path.empty());
  settings.offReason = !options.update ? "--update=off" : "--yt-dlp and --js-runtime given";
  settings.remoteSolver = options.update;
  settings.intervalSeconds = options.updateIntervalSeconds;
  settings.releaseSite = options.releaseSite;
  settings.releaseKey = options.releaseKey;
  settings.caFile = options.caFile;
  settings.helper = ToolchainHelper();
  settings.stallSeconds = options.socketTimeoutSeconds;
  settings.videoPageIsSite = options.videoPage == DefaultVideoPage();
  return settings;
}

// The converter and its tools, when there is a yt-dlp or one can be
// fetched; the reasons otherwise go to `notes` (for the log).
std::unique_ptr<ConversionManager> StartConversions(const ServiceOptions& options, const FoundTools& tools,
                                                    FileWork& files, std::unique_ptr<VideoCache> cache,
                                                    std::unique_ptr<Toolchain>& toolchain,
                                                    std::vector<std::string>& notes) {
  notes = ToolReportLines(tools);
  const UpdateSettings updates = UpdateSettingsFor(options, tools);
  if (!tools.ytDlp.found && (tools.ytDlpGiven || !updates.enabled)) {
    notes.push_back("conversion: off, no yt-dlp (" +
                    (options.ytDlp.empty() ? std::string("none on PATH") : "not at " + LogSafe(options.ytDlp)) +
                    ", updates off); serving the media folder only");
    return nullptr;
  }
  // The kept tools live in the cache folder: read only once its lock is held.
  toolchain = std::make_unique<Toolchain>(updates, tools, options.cacheDir, LogLine);
  toolchain->Load(notes);
  ConversionSettings settings;
  settings.videoPage = options.videoPage;
  settings.jobs = options.jobs;
  settings.cacheSize = options.cacheSize;
  settings.maxFileSize = options.maxFileSize;
  settings.jobTimeoutSeconds = options.jobTimeoutSeconds;
  settings.socketTimeoutSeconds = options.socketTimeoutSeconds;
  auto manager = std::make_unique<ConversionManager>(settings, *toolchain, files, std::move(cache), LogLine);
  const CacheUsage usage = manager->CacheContents();
  notes.push_back("conversion: on, pages " + LogSafe(options.videoPage) + ", " + std::to_string(options.jobs) +
                  " at once, cache " + LogSafe(options.cacheDir) + " (" + std::to_string(usage.files) + " videos, " +
                  Mebibytes(usage.bytes) + " of " + Mebibytes(options.cacheSize) + "), files up to " +
                  Mebibytes(options.maxFileSize));
  return manager;
}

// Looking for the tools runs them (each within a time limit): on a thread
// of its own, while the service already answers. Nothing it makes touches
// the main loop until the loop takes it over.
struct StartUp {
  std::thread thread;
  FoundTools tools;
  std::unique_ptr<Toolchain> toolchain;
  std::unique_ptr<ConversionManager> conversions;
  std::vector<std::string> notes;
  std::function<void()> finish;  // on the loop, once the thread is done
  // Set by the thread last; the loop looks for it on a timer of its own, so
  // that only the loop's thread ever touches the loop's sources.
  std::atomic<bool> found{false};
  guint watch = 0;

  static gboolean OnTick(gpointer data) {
    auto* self = static_cast<StartUp*>(data);
    if (!self->found.load(std::memory_order_acquire)) return G_SOURCE_CONTINUE;
    self->watch = 0;
    self->thread.join();
    self->finish();
    return G_SOURCE_REMOVE;
  }
};

// What the banner and the status page show, as it stands now.
ServiceSnapshot Snapshot(const ServiceOptions& options, const FoundTools& tools, const Toolchain* toolchain,
                         const ConversionManager* conversions, const JobHistory* history) {
  ServiceSnapshot snapshot;
  snapshot.conversionOn = options.convert;
  snapshot.videoPageIsSite = options.videoPage == DefaultVideoPage();
  snapshot.ffmpeg = tools.ffmpeg;
  if (toolchain) {
    snapshot.toolchain = toolchain->Status();
  } else {
    // No converter: what was found, for the status page.
    snapshot.toolchain.choice = ChooseTools(tools, {});
    snapshot.toolchain.updatesOff = "conversion is off";
  }
  if (conversions) {
    snapshot.running = conversions->Jobs();
    const CacheUsage usage = conversions->CacheContents();
    snapshot.cacheDir = options.cacheDir;
    snapshot.cacheBytes = usage.bytes;
    snapshot.cacheFiles = usage.files;
  }
  if (history) snapshot.finished.assign(history->Records().begin(), history->Records().end());
  snapshot.mediaDir = options.mediaDir;
  return snapshot;
}

// Every finished conversion goes into the history, which the cache folder
// keeps across restarts.
void KeepHistory(ConversionManager& conversions, JobHistory& history, FileWork& files) {
  conversions.SetJobEndHook([&history, &files](const JobEnd& end) {
    const bool succeeded = end.outcome == JobOutcome::Converted;
    JobRecord record{end.id,
                     static_cast<std::int64_t>(std::chrono::system_clock::to_time_t(end.started)),
                     succeeded,
                     end.seconds,
                     succeeded ? FailureKind::kOther : end.kind,
                     succeeded ? std::string() : end.errorLine,
                     end.warningLine,
                     end.tools};
    // Written, and synced, off the loop.
    files.Post([file = history.File(), text = history.Append(std::move(record))] {
      if (!JobHistory::Write(file, text)) LogLine("cannot write " + LogSafe(file.string()));
    });
  });
}

}  // namespace

int main(int argc, char** argv) {
  ServiceSetup setup;
  std::string error;
  if (!ParseServiceOptions(argc, argv, setup.options, error)) {
    std::fprintf(stderr, "yt-local-service: %s\n", error.c_str());
    return 2;
  }

  // Declared before the converter, whose last jobs it records, and both
  // before the server, so that they outlive every request; the toolchain
  // before the converter, whose jobs hold its releases. The file work goes
  // last, once everything posted to it is done.
  FileWork files;
  FoundTools tools;
  std::optional<JobHistory> history;
  std::unique_ptr<Toolchain> toolchain;
  std::unique_ptr<ConversionManager> conversions;
  StartUp startUp;
  // One service per cache folder: settled before it listens.
  std::unique_ptr<VideoCache> cache;
  if (setup.options.convert) {
    cache = VideoCache::Open(setup.options.cacheDir, error);
    if (!cache) {
      std::fprintf(stderr, "yt-local-service: %s\n", error.c_str());
      return 1;
    }
  }

  GObjectPtr<SoupServer> server(static_cast<SoupServer*>(g_object_new(SOUP_TYPE_SERVER, nullptr)));
  if (!ListenForClients(server.get(), setup.options.port, error)) {
    std::fprintf(stderr, "yt-local-service: %s\n", error.c_str());
    return 1;
  }
  const guint port = ListeningPort(server.get());
  setup.snapshot = [&setup, &tools, &toolchain, &history] {
    ServiceSnapshot snapshot =
        Snapshot(setup.options, tools, toolchain.get(), setup.conversions, history ? &*history : nullptr);
    snapshot.starting = setup.starting;
    return snapshot;
  };
  setup.starting = setup.options.convert;
  setup.origin = "http://127.0.0.1:" + std::to_string(port);
  AddServiceRoutes(server.get(), setup);
  LogRequests(server.get());

  // The first line on stdout is the port, so that a caller that asked for
  // port 0 learns which one it got.
  std::printf("%u\n", port);
  std::fflush(stdout);
  if (!setup.options.convert) LogLine("conversion: off (--no-convert); serving the media folder only");

  GMainLoopPtr loop(g_main_loop_new(nullptr, FALSE));
  if (setup.options.convert) {
    startUp.finish = [&] {
      tools = std::move(startUp.tools);
      toolchain = std::move(startUp.toolchain);
      conversions = std::move(startUp.conversions);
      setup.conversions = conversions.get();
      if (conversions) {
        // Read only once the cache's lock is held: one service writes it.
        history.emplace(setup.options.cacheDir);
        KeepHistory(*conversions, *history, files);
      }
      for (const auto& note : startUp.notes) LogLine(note);
      // Checks run in the background from here on, never ahead of the listen.
      if (toolchain) toolchain->Start();
      FinishStarting(setup);
    };
    startUp.thread = std::thread([&startUp, &setup, &files, cache = std::move(cache)]() mutable {
      startUp.tools = FindTools(ToolOptions{setup.options.ytDlp, setup.options.ffmpeg, setup.options.jsRuntime});
      startUp.conversions =
          StartConversions(setup.options, startUp.tools, files, std::move(cache), startUp.toolchain, startUp.notes);
      startUp.found.store(true, std::memory_order_release);
    });
    startUp.watch = g_timeout_add(20, StartUp::OnTick, &startUp);
  }

  ConnectionTracker connections(server.get());
  std::optional<IdleExit> idleExit;
  if (setup.options.idleExitSeconds > 0)
    idleExit.emplace(loop.get(), setup.options.idleExitSeconds, [&connections, &conversions] {
      return connections.Open() > 0 || (conversions && conversions->Busy());
    });
  const guint termSource = g_unix_signal_add(SIGTERM, QuitLoop, loop.get());
  const guint intSource = g_unix_signal_add(SIGINT, QuitLoop, loop.get());
  // A closed terminal or session ends it as cleanly as a stop does.
  const guint hupSource = g_unix_signal_add(SIGHUP, QuitLoop, loop.get());
  g_main_loop_run(loop.get());
  g_source_remove(termSource);
  g_source_remove(intSource);
  g_source_remove(hupSource);
  // Stopped while it still looked for its tools: what it found is let go.
  if (startUp.watch != 0) g_source_remove(startUp.watch);
  if (startUp.thread.joinable()) {
    startUp.thread.join();
    startUp.conversions.reset();
    startUp.toolchain.reset();
  }
  // Every yt-dlp and ffmpeg goes, and every job folder with them.
  if (conversions) conversions->Shutdown();
  if (toolchain) toolchain->Stop();
  // The answers the shutdown gave held queries go out before the end.
  const gint64 flushUntil = g_get_monotonic_time() + 500 * G_TIME_SPAN_MILLISECOND;
  while (g_get_monotonic_time() < flushUntil && g_main_context_iteration(nullptr, FALSE)) {
  }
  soup_server_disconnect(server.get());
  return 0;
}
