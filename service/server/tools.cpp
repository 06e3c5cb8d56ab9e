/*
 * Finds the programs the service runs and asks each for its version at start. FindTools locates
 * yt-dlp, ffmpeg with the ffprobe beside it, and either the JavaScript runtime given on the
 * command line or deno and node on PATH. Each answer comes from OutputOf, which spawns the program
 * in its own process group, reads one output stream under a deadline and then reaps the child.
 * ToolReportLines turns the resulting FoundTools into start-up lines, and it tells a yt-dlp that
 * was located but stayed silent apart from one that is absent by its non-empty path.
 */
#include "service/server/tools.h"

#include <glib.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string_view>

#include "glib/glib_handles.h"
#include "service/core/log_text.h"
#include "service/core/ytdlp_output.h"

namespace {

constexpr int NODE_MAJOR_NEEDED = 22;
constexpr std::string_view DENO_NEEDED = "2.3.0";

// A name with a slash is taken as it stands; a bare name is looked up on PATH.
std::string Locate(const std::string& given, const char* name) {
  if (!given.empty()) {
    if (given.find('/') == std::string::npos) {
      GCharPtr found(g_find_program_in_path(given.c_str()));
      return found ? found.get() : "";
    }
    // A path is only checked to be executable; returning "" marks the tool as not there.
    return access(given.c_str(), X_OK) == 0 ? given : "";
  }
  GCharPtr found(g_find_program_in_path(name));
  return found ? found.get() : "";
}

// A tool that hangs when asked its version must not keep the service from
// converting: it counts as not there.
constexpr auto TOOL_ANSWER_LIMIT = std::chrono::seconds(20);
// Output past 64 KiB is still read and dropped, so the child never blocks on a full pipe; since
// whole 4096-byte chunks are appended while the text is under the cap, it can end up to 4095 bytes
// over it.
constexpr std::size_t MAX_TOOL_OUTPUT = 64 * 1024;

// Runs in the child before exec and makes a new process group whose ID is the child's pid, so
// kill(-pid, ...) also reaches any processes it starts.
void InGroupOfItsOwn(gpointer) { setpgid(0, 0); }

// What the program prints on stdout (or stderr) for `arguments`, within
// TOOL_ANSWER_LIMIT; nothing when it did not end in time.
std::string OutputOf(const std::vector<std::string>& argv, bool fromStderr) {
  if (argv.empty() || argv.front().empty()) return "";
  std::vector<char*> raw;
  for (const auto& arg : argv) raw.push_back(const_cast<char*>(arg.c_str()));
  raw.push_back(nullptr);
  GPid pid = 0;
  int fd = -1;
  // Only the stream that is read gets a pipe; the other goes to /dev/null, so it can neither fill
  // up nor mix in.
  const auto quiet = fromStderr ? G_SPAWN_STDOUT_TO_DEV_NULL : G_SPAWN_STDERR_TO_DEV_NULL;
  if (!g_spawn_async_with_pipes(nullptr, raw.data(), nullptr,
                                static_cast<GSpawnFlags>(quiet | G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_CLOEXEC_PIPES),
                                InGroupOfItsOwn, nullptr, &pid, nullptr, fromStderr ? nullptr : &fd,
                                fromStderr ? &fd : nullptr, nullptr))
    return "";
  std::string text;
  bool inTime = true;
  const auto deadline = std::chrono::steady_clock::now() + TOOL_ANSWER_LIMIT;
  char buffer[4096];
  while (true) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) {
      inTime = false;
      break;
    }
    pollfd ready{fd, POLLIN, 0};
    // A timeout or an interrupted poll goes round again, and the recomputed time left ends the
    // loop once the deadline has passed.
    if (poll(&ready, 1, static_cast<int>(left)) <= 0) continue;
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got <= 0) break;
    if (text.size() < MAX_TOOL_OUTPUT) text.append(buffer, static_cast<std::size_t>(got));
  }
  close(fd);
  if (!inTime) kill(-pid, SIGKILL);
  // Its output ended: the program ends with it, or is ended now.
  int status = 0;
  // After the pipe closes, the child gets about 2 s (200 rounds of 10 ms) to exit before its group
  // is killed; the loop keeps waiting until waitpid reaps it, so no zombie is left.
  for (int waited = 0; waitpid(pid, &status, WNOHANG) == 0; ++waited) {
    if (waited == 200) kill(-pid, SIGKILL);
    g_usleep(10000);
  }
  // Partial output from a child that ran out of time is discarded, so callers treat it like a
  // missing tool.
  return inTime ? text : "";
}

std::string FirstLineOf(const std::string& program, const char* flag) {
  std::string text = OutputOf({program, flag}, false);
  return text.substr(0, text.find('\n'));
}

// "deno 2.9.6 (stable, ...)" -> "2.9.6"; "v22.1.0" -> "22.1.0".
ToolReport JsRuntimeAt(const std::string& path) {
  const std::string line = FirstLineOf(path, "--version");
  if (line.empty()) return ToolReport{false, "", "", path, false};
  if (line.starts_with("deno ")) {
    // For "deno 2.9.6 (stable, ...)" the version runs from index 5 to the next space, giving
    // "2.9.6"; with no further space, npos makes it the rest of the line.
    const std::string version = line.substr(5, line.find(' ', 5) - 5);
    return ToolReport{true, "deno", version, path, !VersionAtLeast(version, DENO_NEEDED)};
  }
  std::string version = line;
  if (version.starts_with("v")) version.erase(0, 1);
  const auto major = MajorVersion(version);
  return ToolReport{true, "node", version, path, !major || *major < NODE_MAJOR_NEEDED};
}

std::string Describe(const std::string& label, const ToolReport& tool) {
  if (!tool.found) return label + ": none";
  std::string line = label + ": " + tool.name + " " +
                     LogSafe(tool.version.empty() ? "(version unknown)" : tool.version) + " at " +
                     LogSafe(tool.path, 200);
  if (tool.tooOld) line += " (too old for the site)";
  return line;
}

}  // namespace

bool AskBundlesSolver(const std::vector<std::string>& command) {
  std::vector<std::string> argv = command;
  // -v makes yt-dlp print its debug header on stderr, which is the stream OutputOf reads here; the
  // other flags keep a config file and a self-update out of the run.
  argv.insert(argv.end(), {"-v", "--ignore-config", "--no-update"});
  return BundlesSolverScripts(OutputOf(argv, true));
}

FoundTools FindTools(const ToolOptions& options) {
  FoundTools tools;
  tools.ytDlp.name = "yt-dlp";
  tools.ytDlpGiven = !options.ytDlp.empty();
  tools.ytDlp.path = Locate(options.ytDlp, "yt-dlp");
  tools.ytDlp.version = FirstLineOf(tools.ytDlp.path, "--version");
  // One that does not say its version in time (or at all) is no yt-dlp to
  // convert with.
  tools.ytDlp.found = !tools.ytDlp.path.empty() && !tools.ytDlp.version.empty();
  tools.ytDlp.tooOld = tools.ytDlp.found && !VersionAtLeast(tools.ytDlp.version, JS_RUNTIME_FLAGS_SINCE);
  // The flag that shows the libraries came with the runtime flags.
  if (tools.ytDlp.found && !tools.ytDlp.tooOld) tools.ytDlpBundlesSolver = AskBundlesSolver({tools.ytDlp.path});

  tools.ffmpeg.name = "ffmpeg";
  tools.ffmpeg.path = Locate(options.ffmpeg, "ffmpeg");
  tools.ffmpeg.found = !tools.ffmpeg.path.empty();
  // "ffmpeg version 5.1.8-0+deb12u1 Copyright ..." -> "5.1.8-0+deb12u1"
  const std::string banner = FirstLineOf(tools.ffmpeg.path, "-version");
  if (banner.starts_with("ffmpeg version ")) {
    const std::string_view rest = std::string_view(banner).substr(15);
    tools.ffmpeg.version = std::string(rest.substr(0, rest.find(' ')));
  }
  // ffprobe checks the result; yt-dlp finds it beside ffmpeg the same way.
  if (tools.ffmpeg.found) {
    // For /usr/bin/ffmpeg this gives /usr/bin/ffprobe; if that is not executable, PATH is searched
    // instead.
    const std::string beside = tools.ffmpeg.path.substr(0, tools.ffmpeg.path.rfind('/') + 1) + "ffprobe";
    tools.ffprobePath = access(beside.c_str(), X_OK) == 0 ? beside : Locate("", "ffprobe");
  }

  // A runtime given on the command line replaces the PATH search, and deno and node stay unset.
  // Its text is kept as the path even when it cannot be run, so ToolReportLines can name it.
  if (!options.jsRuntime.empty()) {
    const std::string path = Locate(options.jsRuntime, "");
    if (!path.empty()) tools.runtimeGiven = JsRuntimeAt(path);
    if (!tools.runtimeGiven.found) tools.runtimeGiven.path = options.jsRuntime;
    return tools;
  }
  if (const std::string deno = Locate("", "deno"); !deno.empty()) tools.deno = JsRuntimeAt(deno);
  if (const std::string node = Locate("", "node"); !node.empty()) tools.node = JsRuntimeAt(node);
  return tools;
}

std::vector<std::string> ToolReportLines(const FoundTools& tools) {
  std::vector<std::string> lines;
  // A non-empty path without found means the program was located but gave no version within
  // TOOL_ANSWER_LIMIT, whose 20 s the text repeats.
  if (!tools.ytDlp.found && !tools.ytDlp.path.empty())
    lines.push_back("yt-dlp at " + LogSafe(tools.ytDlp.path, 200) + " did not say its version within 20 s");
  lines.push_back(Describe(tools.ytDlpGiven ? "yt-dlp (--yt-dlp)" : "yt-dlp on PATH", tools.ytDlp) +
                  (tools.ytDlp.found && !tools.ytDlp.tooOld
                       ? (tools.ytDlpBundlesSolver ? ", solver scripts bundled" : ", no solver scripts bundled")
                       : ""));
  lines.push_back(tools.ffmpeg.found
                      ? "ffmpeg: " + LogSafe(tools.ffmpeg.path, 200) + " version " + LogSafe(tools.ffmpeg.version)
                      : "ffmpeg: not found");
  if (tools.ffmpeg.found && tools.ffprobePath.empty()) lines.push_back("ffprobe: not found");
  // A non-empty runtimeGiven.path marks that --js-runtime was used, because FindTools sets it in
  // that case whether or not the runtime ran.
  if (!tools.runtimeGiven.path.empty()) {
    lines.push_back(tools.runtimeGiven.found
                        ? Describe("JavaScript runtime (--js-runtime)", tools.runtimeGiven)
                        : "JavaScript runtime (--js-runtime): cannot run " + LogSafe(tools.runtimeGiven.path, 200));
  } else {
    lines.push_back(Describe("deno on PATH", tools.deno));
    lines.push_back(Describe("node on PATH", tools.node));
  }
  return lines;
}
