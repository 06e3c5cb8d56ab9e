/*
 * Finds yt-dlp, ffmpeg, ffprobe and a JavaScript runtime, asks each for its version, and turns the
 * findings into report lines. FindTools resolves each program through Locate, either from a
 * caller-given path or by a PATH lookup. It then runs each program with a version flag through
 * FirstLineOf and parses the first line. From yt-dlp's version and the runtime's it sets the
 * tooOld flags, and for a usable runtime it builds the arguments yt-dlp gets. ToolReportLines
 * formats a FoundTools and adds a warning whenever yt-dlp or the runtime is missing or too old.
 */
#include "service/tools.h"

#include <glib.h>
#include <unistd.h>

#include <string_view>

#include "base/glib_handles.h"
#include "service/log_text.h"
#include "service/ytdlp_output.h"

namespace {

// A node whose major version is lower, or cannot be parsed, counts as too old. Deno has no such
// floor here.
constexpr int NODE_MAJOR_NEEDED = 22;

// A name with a slash is taken as it stands; a bare name is looked up on PATH.
std::string Locate(const std::string& given, const char* name) {
  // An empty given falls back to the default name on PATH. Any failure yields empty text, which
  // callers read as not found.
  if (!given.empty()) {
    if (given.find('/') == std::string::npos) {
      GCharPtr found(g_find_program_in_path(given.c_str()));
      return found ? found.get() : "";
    }
    return access(given.c_str(), X_OK) == 0 ? given : "";
  }
  GCharPtr found(g_find_program_in_path(name));
  return found ? found.get() : "";
}

// The first line the program prints for `flag`, or empty.
std::string FirstLineOf(const std::string& program, const char* flag) {
  if (program.empty()) return "";
  const char* argv[] = {program.c_str(), flag, nullptr};
  gchar* out = nullptr;
  gint status = 0;
  // argv[0] is used as a path, with no PATH search. The exit status is ignored, so a program that
  // prints and then fails still yields its first line.
  if (!g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr,
                    static_cast<GSpawnFlags>(G_SPAWN_STDERR_TO_DEV_NULL | G_SPAWN_STDIN_FROM_DEV_NULL), nullptr,
                    nullptr, &out, nullptr, &status, nullptr))
    return "";
  GCharPtr owned(out);
  std::string_view text = out ? out : "";
  text = text.substr(0, text.find('\n'));
  return std::string(text);
}

}  // namespace

FoundTools FindTools(const std::string& ytDlp, const std::string& ffmpeg) {
  FoundTools tools;
  tools.ytDlp.name = "yt-dlp";
  tools.ytDlp.path = Locate(ytDlp, "yt-dlp");
  tools.ytDlp.found = !tools.ytDlp.path.empty();
  tools.ytDlp.version = FirstLineOf(tools.ytDlp.path, "--version");
  // tooOld is set only for a found yt-dlp whose version is below JS_RUNTIME_FLAGS_SINCE.
  tools.ytDlp.tooOld = tools.ytDlp.found && !VersionAtLeast(tools.ytDlp.version, JS_RUNTIME_FLAGS_SINCE);

  tools.ffmpeg.name = "ffmpeg";
  tools.ffmpeg.path = Locate(ffmpeg, "ffmpeg");
  tools.ffmpeg.found = !tools.ffmpeg.path.empty();
  // "ffmpeg version 5.1.8-0+deb12u1 Copyright ..." -> "5.1.8-0+deb12u1"
  const std::string banner = FirstLineOf(tools.ffmpeg.path, "-version");
  if (banner.starts_with("ffmpeg version ")) {
    const std::string_view rest = std::string_view(banner).substr(15);
    tools.ffmpeg.version = std::string(rest.substr(0, rest.find(' ')));
  }
  // ffprobe checks the result; yt-dlp finds it beside ffmpeg the same way.
  if (tools.ffmpeg.found) {
    // Takes ffmpeg's directory with the trailing slash kept and appends "ffprobe". If there is no
    // executable there, PATH is searched.
    const std::string beside = tools.ffmpeg.path.substr(0, tools.ffmpeg.path.rfind('/') + 1) + "ffprobe";
    tools.ffprobePath = access(beside.c_str(), X_OK) == 0 ? beside : Locate("", "ffprobe");
  }

  // deno first: a current yt-dlp uses it without being told.
  ToolReport& runtime = tools.jsRuntime;
  if (const std::string deno = Locate("", "deno"); !deno.empty()) {
    // "deno 2.1.4 (stable, ...)"
    const std::string line = FirstLineOf(deno, "--version");
    // The version is the word after "deno ", as in "2.1.4". With no space after it, the rest of
    // the line is kept. A line without the prefix is kept whole.
    runtime =
        ToolReport{true, "deno", line.starts_with("deno ") ? line.substr(5, line.find(' ', 5) - 5) : line, deno, false};
  } else if (const std::string node = Locate("", "node"); !node.empty()) {
    // "v22.3.0" becomes "22.3.0", whose major version 22 is enough.
    std::string version = FirstLineOf(node, "--version");
    if (version.starts_with("v")) version.erase(0, 1);
    const auto major = MajorVersion(version);
    runtime = ToolReport{true, "node", version, node, !major || *major < NODE_MAJOR_NEEDED};
  }
  // Arguments are built only for a runtime the report accepts.
  if (runtime.found && !runtime.tooOld)
    tools.jsRuntimeArguments = JsRuntimeArguments(tools.ytDlp.version, runtime.name, runtime.path);
  return tools;
}

std::vector<std::string> ToolReportLines(const FoundTools& tools) {
  std::vector<std::string> lines;
  // Each path and version is passed through LogSafe, capped at 200.
  const auto safe = [](const std::string& text) { return LogSafe(text, 200); };
  const ToolReport& ytDlp = tools.ytDlp;
  if (!ytDlp.found) {
    lines.push_back("yt-dlp: not found");
  } else {
    lines.push_back("yt-dlp: " + safe(ytDlp.path) + " version " +
                    (ytDlp.version.empty() ? "unknown" : safe(ytDlp.version)));
  }
  lines.push_back(tools.ffmpeg.found ? "ffmpeg: " + safe(tools.ffmpeg.path) + " version " + safe(tools.ffmpeg.version)
                                     : "ffmpeg: not found");
  if (tools.ffmpeg.found && tools.ffprobePath.empty()) lines.push_back("ffprobe: not found");
  const ToolReport& runtime = tools.jsRuntime;
  if (runtime.found && !runtime.tooOld) {
    lines.push_back("JavaScript runtime: " + runtime.name + " " + safe(runtime.version) + " at " + safe(runtime.path));
  } else if (runtime.found) {
    lines.push_back("JavaScript runtime: none; too old: " + runtime.name + " " + safe(runtime.version) + " at " +
                    safe(runtime.path) + " (needs " + std::to_string(NODE_MAJOR_NEEDED) + ")");
  } else {
    lines.push_back("JavaScript runtime: none");
  }
  if (!ytDlp.found || ytDlp.tooOld || !runtime.found || runtime.tooOld) {
    lines.push_back(
        "warning: the video site needs yt-dlp " + std::string(JS_RUNTIME_FLAGS_SINCE) +
        " or newer with deno or node 22+; local pages still convert. Get yt-dlp's current release from "
        "https://github.com/yt-dlp/yt-dlp/releases (or: pipx install yt-dlp) and deno from https://deno.com "
        "(or node 22 from https://nodejs.org), then start the service again (--yt-dlp=PATH if it is not on PATH)");
  }
  return lines;
}
