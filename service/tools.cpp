#include "service/tools.h"

#include <glib.h>
#include <unistd.h>

#include <string_view>

#include "service/glib_handles.h"
#include "service/log_text.h"
#include "service/ytdlp_output.h"

namespace {

constexpr int NODE_MAJOR_NEEDED = 22;

// A name with a slash is taken as it stands; a bare name is looked up on PATH.
std::string Locate(const std::string& given, const char* name) {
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

ToolReport FindTools(const std::string& ytDlp, const std::string& ffmpeg) {
  ToolReport report;
  report.ytDlpPath = Locate(ytDlp, "yt-dlp");
  report.ytDlpVersion = FirstLineOf(report.ytDlpPath, "--version");
  report.ytDlpTooOld = !VersionAtLeast(report.ytDlpVersion, JS_RUNTIME_FLAGS_SINCE);

  report.ffmpegPath = Locate(ffmpeg, "ffmpeg");
  // "ffmpeg version 5.1.8-0+deb12u1 Copyright ..." -> "5.1.8-0+deb12u1"
  const std::string banner = FirstLineOf(report.ffmpegPath, "-version");
  if (banner.starts_with("ffmpeg version ")) {
    const std::string_view rest = std::string_view(banner).substr(15);
    report.ffmpegVersion = std::string(rest.substr(0, rest.find(' ')));
  }
  // ffprobe checks the result; yt-dlp finds it beside ffmpeg the same way.
  if (!report.ffmpegPath.empty()) {
    const std::string beside = report.ffmpegPath.substr(0, report.ffmpegPath.rfind('/') + 1) + "ffprobe";
    report.ffprobePath = access(beside.c_str(), X_OK) == 0 ? beside : Locate("", "ffprobe");
  }

  // deno first: a current yt-dlp uses it without being told.
  if (const std::string deno = Locate("", "deno"); !deno.empty()) {
    // "deno 2.1.4 (stable, ...)"
    const std::string line = FirstLineOf(deno, "--version");
    report.jsRuntimeName = "deno";
    report.jsRuntimePath = deno;
    report.jsRuntimeVersion = line.starts_with("deno ") ? line.substr(5, line.find(' ', 5) - 5) : line;
  } else if (const std::string node = Locate("", "node"); !node.empty()) {
    std::string version = FirstLineOf(node, "--version");
    if (version.starts_with("v")) version.erase(0, 1);
    const auto major = MajorVersion(version);
    if (major && *major >= NODE_MAJOR_NEEDED) {
      report.jsRuntimeName = "node";
      report.jsRuntimePath = node;
      report.jsRuntimeVersion = version;
    } else {
      report.unusableRuntime = "node " + version + " at " + node + " (needs " + std::to_string(NODE_MAJOR_NEEDED) + ")";
    }
  }
  report.jsRuntimeArguments = JsRuntimeArguments(report.ytDlpVersion, report.jsRuntimeName, report.jsRuntimePath);
  return report;
}

std::vector<std::string> ToolReportLines(const ToolReport& report) {
  std::vector<std::string> lines;
  const auto safe = [](const std::string& text) { return LogSafe(text, 200); };
  if (report.ytDlpPath.empty()) {
    lines.push_back("yt-dlp: not found");
  } else {
    lines.push_back("yt-dlp: " + safe(report.ytDlpPath) + " version " +
                    (report.ytDlpVersion.empty() ? "unknown" : safe(report.ytDlpVersion)));
  }
  lines.push_back(report.ffmpegPath.empty()
                      ? "ffmpeg: not found"
                      : "ffmpeg: " + safe(report.ffmpegPath) + " version " + safe(report.ffmpegVersion));
  if (!report.ffmpegPath.empty() && report.ffprobePath.empty()) lines.push_back("ffprobe: not found");
  if (!report.jsRuntimeName.empty()) {
    lines.push_back("JavaScript runtime: " + report.jsRuntimeName + " " + safe(report.jsRuntimeVersion) + " at " +
                    safe(report.jsRuntimePath));
  } else {
    lines.push_back("JavaScript runtime: none" +
                    (report.unusableRuntime.empty() ? std::string() : "; too old: " + safe(report.unusableRuntime)));
  }
  if (report.ytDlpTooOld || report.jsRuntimeName.empty()) {
    lines.push_back(
        "warning: the video site needs yt-dlp " + std::string(JS_RUNTIME_FLAGS_SINCE) +
        " or newer with deno or node 22+; local pages still convert. Get yt-dlp's current release from "
        "https://github.com/yt-dlp/yt-dlp/releases (or: pipx install yt-dlp) and deno from https://deno.com "
        "(or node 22 from https://nodejs.org), then start the service again (--yt-dlp=PATH if it is not on PATH)");
  }
  return lines;
}
