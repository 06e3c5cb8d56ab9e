/*
 * Renders the status page as one HTML string built from a ServiceSnapshot. StatusPageHtml writes
 * the head with inline styles and the banner's line, then appends the running, tools-and-updates,
 * storage and history sections in that order. Each section comes from a helper that reads the same
 * snapshot. Values from the snapshot pass through HtmlEscape, while the fixed advice texts carry
 * their own markup and go in as they stand. So ToolRow's label, origin, extra and advice
 * parameters take markup, not plain text.
 */
#include "service/report/status_page.h"

#include <cstdio>
#include <ctime>

#include "service/report/banner_line.h"
#include "service/report/failure_reason.h"

namespace {

// Holds markup, so it reaches the page unescaped through ToolRow's advice column.
constexpr std::string_view BY_HAND_ADVICE =
    "The service keeps a current yt-dlp and deno itself while updates are on. By hand: "
    "<code>pipx install 'yt-dlp[default]'</code> (plain <code>yt-dlp</code> brings no solver scripts) and deno "
    "from https://deno.com or node 22 or later; the packaged service has no home folder, so put them into "
    "<code>/usr/local/bin</code>, or name them with <code>--yt-dlp</code> and <code>--js-runtime</code>.";
constexpr std::string_view FFMPEG_ADVICE = "Install ffmpeg: <code>sudo apt-get install ffmpeg</code>.";

std::string UtcTime(std::int64_t secondsSinceEpoch) {
  const std::time_t time = static_cast<std::time_t>(secondsSinceEpoch);
  std::tm parts{};
  // A time gmtime_r cannot convert shows as "?". Example: 0 gives "1970-01-01 00:00:00 UTC", 23
  // characters, inside the buffer.
  if (!gmtime_r(&time, &parts)) return "?";
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts);
  return text;
}

std::string Duration(double seconds) {
  char text[32];
  // Under a minute keeps one decimal ("12.3 s"). From 60 on, the value is rounded to whole
  // seconds, so 125.6 becomes 126 and prints "2 min 06 s"; 59.96 stays in this branch and prints
  // "60.0 s".
  if (seconds < 60) {
    std::snprintf(text, sizeof text, "%.1f s", seconds);
  } else {
    const long whole = static_cast<long>(seconds + 0.5);
    std::snprintf(text, sizeof text, "%ld min %02ld s", whole / 60, whole % 60);
  }
  return text;
}

std::string Bytes(std::uint64_t bytes) {
  char text[32];
  // Below 1 MiB everything is shown in KiB, so 512 bytes prints "0.5 KiB". 5242880 prints "5.0
  // MiB", and from 1 GiB on two decimals are used.
  if (bytes < 1024 * 1024) {
    std::snprintf(text, sizeof text, "%.1f KiB", bytes / 1024.0);
  } else if (bytes < 1024ull * 1024 * 1024) {
    std::snprintf(text, sizeof text, "%.1f MiB", bytes / (1024.0 * 1024));
  } else {
    std::snprintf(text, sizeof text, "%.2f GiB", bytes / (1024.0 * 1024 * 1024));
  }
  return text;
}

// Only the tool's name, version and path are escaped. For a tool not found, the cell shows just
// "none" and origin, extra and path are ignored; the advice column is filled either way.
std::string ToolRow(std::string_view label, const ToolReport& tool, std::string_view origin, std::string_view extra,
                    std::string_view advice) {
  std::string row = "<tr><th>" + std::string(label) + "</th><td>";
  if (!tool.found) {
    row += "<span class=\"bad\">none</span>";
  } else {
    row += HtmlEscape(tool.name) + " " + HtmlEscape(tool.version);
    if (!origin.empty()) row += " (" + std::string(origin) + ")";
    if (tool.tooOld) row += " <span class=\"bad\">(too old for the site)</span>";
    if (!extra.empty()) row += "<br>" + std::string(extra);
    if (!tool.path.empty()) row += "<br><small>" + HtmlEscape(tool.path) + "</small>";
  }
  row += "</td><td>" + std::string(advice) + "</td></tr>\n";
  return row;
}

// kNone gives an empty string, which ToolRow takes as no origin and leaves out.
const char* OriginWords(ToolOrigin origin) {
  switch (origin) {
    case ToolOrigin::kOption:
      return "given on the command line";
    case ToolOrigin::kManaged:
      return "kept by the service";
    case ToolOrigin::kSystem:
      return "the system's";
    case ToolOrigin::kNone:
      break;
  }
  return "";
}

std::string RunningSection(const ServiceSnapshot& s) {
  // With nothing running, the whole section, heading included, is left out.
  if (s.running.empty()) return {};
  std::string html = "<h2>Converting now</h2>\n<table><tr><th>Video</th><th>Started</th><th>Progress</th></tr>\n";
  for (const auto& job : s.running) {
    // fetchingTools takes precedence over waiting. Only a job that is neither shows a percentage,
    // and when WeightedPercent gives no value it reads "size not known yet".
    std::string progress = job.fetchingTools ? "waiting for a current yt-dlp" : "waiting for a free slot";
    if (!job.waiting && !job.fetchingTools) {
      const auto percent = WeightedPercent(job.streams);
      progress = percent ? std::to_string(*percent) + " %" : "size not known yet";
    }
    html += "<tr><td>" + HtmlEscape(job.id) + "</td><td>" + UtcTime(job.startedAt) + "</td><td>" + progress +
            "</td></tr>\n";
  }
  return html + "</table>\n";
}

std::string ToolsSection(const ServiceSnapshot& s) {
  std::string html = "<h2>Tools</h2>\n";
  const ToolchainStatus& t = s.toolchain;
  // With conversion off the section ends here, so neither the tools table nor the Updates part is
  // shown.
  if (!s.conversionOn) {
    return html + "<p>Conversion is off: this service serves the files of its media folder only.</p>\n";
  }
  // The by-hand advice shows when no yt-dlp was found, or when the video page is the site's own
  // address and the toolchain is not fit for it. Against a local test site, fitness is not
  // considered.
  const bool unfit = !t.choice.ytDlp.found || (s.videoPageIsSite && !t.fitForSite);
  html += "<table>\n";
  std::string solver;
  // The solver note is written only for a found yt-dlp that is not too old; it says whether
  // scripts are bundled and, if not, whether updates let deno fetch them.
  if (t.choice.ytDlp.found && !t.choice.ytDlp.tooOld)
    solver = t.choice.bundlesSolver
                 ? "challenge-solver scripts bundled"
                 : (t.updatesOn ? "no solver scripts bundled: deno fetches them from the npm registry"
                                : "no solver scripts bundled");
  html +=
      ToolRow("yt-dlp in use", t.choice.ytDlp, OriginWords(t.choice.ytDlpOrigin), solver, unfit ? BY_HAND_ADVICE : "");
  const bool runtimeWorks = t.choice.runtime.found && !t.choice.runtime.tooOld;
  html += ToolRow("JavaScript runtime in use", t.choice.runtime, OriginWords(t.choice.runtimeOrigin), "",
                  runtimeWorks ? "" : "The site needs deno 2.3 or later, or node 22 or later.");
  html += ToolRow("ffmpeg", s.ffmpeg, "", "", s.ffmpeg.found ? "" : FFMPEG_ADVICE);
  html += "</table>\n";
  // This warning does not depend on videoPageIsSite, so it also appears against a local test site.
  if (t.choice.ytDlp.found && !t.choice.bundlesSolver && !t.updatesOn)
    html +=
        "<p class=\"bad\">The site's challenges cannot be solved: this yt-dlp bundles no solver scripts, and with "
        "updates off no code comes from the network.</p>\n";
  if (!s.videoPageIsSite)
    html +=
        "<p><small>The video page is not the site's own address: the runtime and the solver are not "
        "judged.</small></p>\n";

  html += "<h2>Updates</h2>\n<table>\n";
  if (!t.updatesOn) {
    html += "<tr><th>State</th><td>off: " + HtmlEscape(t.updatesOff) + "</td></tr>\n";
  } else {
    html += "<tr><th>State</th><td>on, from " + HtmlEscape(t.releaseSite) +
            (t.checking ? ", <b>checking now</b>" : "") + "</td></tr>\n";
  }
  // A lastCheckAt of 0 means no check yet; the result text is coloured by lastCheckOk.
  if (t.lastCheckAt != 0) {
    html += "<tr><th>Last check</th><td>" + UtcTime(t.lastCheckAt) + ": <span class=\"" +
            (t.lastCheckOk ? "good" : "bad") + "\">" + HtmlEscape(t.lastCheckResult) + "</span></td></tr>\n";
  } else {
    html += "<tr><th>Last check</th><td>none yet</td></tr>\n";
  }
  // The next check is listed only while updates are on and a time has been set.
  if (t.updatesOn && t.nextCheckAt != 0)
    html += "<tr><th>Next check</th><td>" + UtcTime(t.nextCheckAt) + "</td></tr>\n";
  html += "<tr><th>Kept tools</th><td>" + HtmlEscape(t.toolsDir) + "<br>" + Bytes(t.toolsBytes) +
          " (not counted in the cache size)</td></tr>\n";
  html +=
      "<tr><th>Checked</th><td>yt-dlp: its list of SHA-256 sums signed with yt-dlp's release key, and the "
      "file's sum; deno: the sum its release publishes, over certificate-checked HTTPS (deno signs "
      "nothing)</td></tr>\n";
  return html + "</table>\n";
}

std::string StorageSection(const ServiceSnapshot& s) {
  std::string html = "<h2>Storage</h2>\n<table>\n";
  if (s.cacheDir.empty()) {
    html += "<tr><th>Cache</th><td>none</td></tr>\n";
  } else {
    // Exactly one file takes the singular; 0, 2 and more read "files".
    html += "<tr><th>Cache</th><td>" + HtmlEscape(s.cacheDir) + "<br>" + Bytes(s.cacheBytes) + " in " +
            std::to_string(s.cacheFiles) + (s.cacheFiles == 1 ? " file" : " files") + "</td></tr>\n";
  }
  if (!s.mediaDir.empty()) html += "<tr><th>Media folder</th><td>" + HtmlEscape(s.mediaDir) + "</td></tr>\n";
  return html + "</table>\n";
}

std::string HistorySection(const ServiceSnapshot& s) {
  std::string html = "<h2>Last conversions</h2>\n";
  if (s.finished.empty()) return html + "<p>None yet.</p>\n";
  html +=
      "<table><tr><th>Video</th><th>Started</th><th>Outcome</th><th>Time taken</th><th>Reason</th>"
      "<th>yt-dlp said</th><th>Tools</th></tr>\n";
  // Reverse iteration turns the oldest-first list into newest-first rows.
  for (auto job = s.finished.rbegin(); job != s.finished.rend(); ++job) {
    html += "<tr><td>" + HtmlEscape(job->id) + "</td><td>" + UtcTime(job->startedAt) + "</td>";
    // The warning goes into the "yt-dlp said" cell for a success as well as a failure; a success
    // leaves the Reason cell empty.
    const std::string warning =
        job->warningLine.empty() ? "" : "<br><code class=\"bad\">" + HtmlEscape(job->warningLine) + "</code>";
    if (job->succeeded) {
      html += "<td class=\"good\">done</td><td>" + Duration(job->seconds) + "</td><td></td><td>" + warning + "</td>";
    } else {
      html += "<td class=\"bad\">failed</td><td>" + Duration(job->seconds) + "</td><td>" +
              HtmlEscape(FailureWords(job->kind)) + "</td><td><code>" + HtmlEscape(job->errorLine) + "</code>" +
              warning + "</td>";
    }
    html += "<td>" + HtmlEscape(job->tools) + "</td>";
    html += "</tr>\n";
  }
  return html + "</table>\n";
}

}  // namespace

// Works byte by byte, so UTF-8 sequences pass through untouched. Escaping both quote kinds makes
// the result fit inside an attribute value in either quotes as well as in element text.
std::string HtmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string StatusPageHtml(const ServiceSnapshot& snapshot, std::string_view productName) {
  // Escaped once, then used in both the title and the heading.
  const std::string name = HtmlEscape(productName);
  std::string html =
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>" + name +
      " - conversion service</title>\n"
      "<style>body{font-family:sans-serif;margin:0;background:#f4f7fb;color:#1a2a40}"
      "header{background:#2b6cb0;color:#fff;padding:16px 24px}h1{margin:0;font-size:24px}"
      "header p{margin:6px 0 0;font-size:18px;font-weight:bold}main{padding:8px 24px 24px}"
      "h2{font-size:18px;margin:20px 0 8px}table{border-collapse:collapse;background:#fff}"
      "th,td{border:1px solid #c8d4e4;padding:4px 8px;text-align:left;vertical-align:top}"
      "code{white-space:pre-wrap;word-break:break-all}.bad{color:#b00020}.good{color:#1b6e20}</style></head>\n"
      "<body><header><h1>" +
      name + " - local conversion service</h1><p>" + HtmlEscape(BannerLine(snapshot)) + "</p></header>\n<main>\n";
  html += RunningSection(snapshot);
  html += ToolsSection(snapshot);
  html += StorageSection(snapshot);
  html += HistorySection(snapshot);
  html += "</main></body></html>\n";
  return html;
}
