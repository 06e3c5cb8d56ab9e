/*
 * Renders the service's HTML status page from one ServiceSnapshot. StatusPageHtml writes the head,
 * the inline style and a header holding the banner line, then appends four sections in a fixed
 * order: running conversions, tools, storage and history. Each section helper reads only the
 * snapshot and returns a finished HTML fragment. Text taken from the snapshot goes through
 * HtmlEscape. Times, durations and sizes are formatted here and inserted as they are, and so are
 * the advice strings, which carry their own markup.
 */
#include "service/status_page.h"

#include <cstdio>
#include <ctime>

#include "service/banner_line.h"
#include "service/failure_reason.h"

namespace {

// The three advice texts contain their own <code> markup, so ToolRow appends them unescaped, and
// only beside a tool that is missing or flagged too old.
constexpr std::string_view YT_DLP_ADVICE =
    "The site needs yt-dlp 2025.11.12 or later (Debian 12's package is 2023.03.04): install its release binary "
    "from https://github.com/yt-dlp/yt-dlp/releases into ~/.local/bin, or run <code>pipx install yt-dlp</code>, "
    "and keep it current with <code>yt-dlp -U</code> or <code>pipx upgrade yt-dlp</code>.";
constexpr std::string_view RUNTIME_ADVICE =
    "The site also needs a JavaScript runtime: deno (https://deno.com, found on PATH) or node 22 or later.";
constexpr std::string_view FFMPEG_ADVICE = "Install ffmpeg: <code>sudo apt-get install ffmpeg</code>.";

// For example 0 becomes "1970-01-01 00:00:00 UTC". gmtime_r fills a local struct rather than a
// shared static one. A time it cannot convert shows as "?".
std::string UtcTime(std::int64_t secondsSinceEpoch) {
  const std::time_t time = static_cast<std::time_t>(secondsSinceEpoch);
  std::tm parts{};
  if (!gmtime_r(&time, &parts)) return "?";
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts);
  return text;
}

// Under a minute one decimal is kept, so 12.34 prints "12.3 s". From a minute on the value is
// rounded to whole seconds first, so 125.6 becomes 126 and prints "2 min 06 s".
std::string Duration(double seconds) {
  char text[32];
  if (seconds < 60) {
    std::snprintf(text, sizeof text, "%.1f s", seconds);
  } else {
    const long whole = static_cast<long>(seconds + 0.5);
    std::snprintf(text, sizeof text, "%ld min %02ld s", whole / 60, whole % 60);
  }
  return text;
}

// KiB below 1 MiB, MiB below 1 GiB, then GiB with two decimals: 1536 bytes prints "1.5 KiB" and
// 3221225472 prints "3.00 GiB".
std::string Bytes(std::uint64_t bytes) {
  char text[32];
  if (bytes < 1024 * 1024) {
    std::snprintf(text, sizeof text, "%.1f KiB", bytes / 1024.0);
  } else if (bytes < 1024ull * 1024 * 1024) {
    std::snprintf(text, sizeof text, "%.1f MiB", bytes / (1024.0 * 1024));
  } else {
    std::snprintf(text, sizeof text, "%.2f GiB", bytes / (1024.0 * 1024 * 1024));
  }
  return text;
}

// The third cell is left empty for a tool that is found and not too old, so every row still has
// three cells.
std::string ToolRow(std::string_view label, const ToolReport& tool, std::string_view advice) {
  std::string row = "<tr><th>" + std::string(label) + "</th><td>";
  if (!tool.found) {
    row += "<span class=\"bad\">not found</span>";
  } else {
    row += HtmlEscape(tool.name) + " " + HtmlEscape(tool.version);
    if (tool.tooOld) row += " <span class=\"bad\">(too old for the site)</span>";
    if (!tool.path.empty()) row += "<br><small>" + HtmlEscape(tool.path) + "</small>";
  }
  row += "</td><td>";
  if (!tool.found || tool.tooOld) row += std::string(advice);
  row += "</td></tr>\n";
  return row;
}

std::string RunningSection(const ServiceSnapshot& s) {
  // With nothing running the whole section, heading included, is left out.
  if (s.running.empty()) return {};
  std::string html = "<h2>Converting now</h2>\n<table><tr><th>Video</th><th>Started</th><th>Progress</th></tr>\n";
  for (const auto& job : s.running) {
    std::string progress = "waiting for a free slot";
    // A waiting job has no progress to show. Otherwise the figure comes from WeightedPercent over
    // the job's streams, and when that yields no value the row says the size is not known yet.
    if (!job.waiting) {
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
  // With conversion off and no yt-dlp, the table would list only absences, so one sentence
  // replaces it. If yt-dlp was found, the table still appears even with conversion off.
  if (!s.conversionOn && !s.ytDlp.found) {
    return html + "<p>Conversion is off: this service serves the files of its media folder only.</p>\n";
  }
  html += "<table>\n";
  html += ToolRow("yt-dlp", s.ytDlp, YT_DLP_ADVICE);
  html += ToolRow("JavaScript runtime", s.jsRuntime, RUNTIME_ADVICE);
  html += ToolRow("ffmpeg", s.ffmpeg, FFMPEG_ADVICE);
  html += "</table>\n";
  if (!s.videoPageIsSite)
    html +=
        "<p><small>The video page is not the site's own address: yt-dlp's age and the runtime are not "
        "judged.</small></p>\n";
  return html;
}

std::string StorageSection(const ServiceSnapshot& s) {
  std::string html = "<h2>Storage</h2>\n<table>\n";
  if (s.cacheDir.empty()) {
    html += "<tr><th>Cache</th><td>none</td></tr>\n";
  } else {
    // Only a count of exactly one takes the singular, so 0 reads "0 files".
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
      "<th>yt-dlp said</th></tr>\n";
  // finished is kept oldest first, so walking it in reverse puts the newest conversion on top.
  for (auto job = s.finished.rbegin(); job != s.finished.rend(); ++job) {
    html += "<tr><td>" + HtmlEscape(job->id) + "</td><td>" + UtcTime(job->startedAt) + "</td>";
    // A success leaves the reason and yt-dlp cells empty, so every row keeps the six columns of
    // the heading.
    if (job->succeeded) {
      html += "<td class=\"good\">done</td><td>" + Duration(job->seconds) + "</td><td></td><td></td>";
    } else {
      html += "<td class=\"bad\">failed</td><td>" + Duration(job->seconds) + "</td><td>" +
              HtmlEscape(FailureWords(job->kind)) + "</td><td><code>" + HtmlEscape(job->errorLine) + "</code></td>";
    }
    html += "</tr>\n";
  }
  return html + "</table>\n";
}

}  // namespace

// Replaces the five characters that can end a text or a quoted attribute in HTML. Every other
// byte, UTF-8 sequences included, is copied unchanged, so "a<b" becomes "a&lt;b". The reserve fits
// the common case of no replacement.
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
  // The escaped name serves both the title and the heading.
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
  // The sections follow in a fixed order. Only the running one can come back empty.
  html += RunningSection(snapshot);
  html += ToolsSection(snapshot);
  html += StorageSection(snapshot);
  html += HistorySection(snapshot);
  html += "</main></body></html>\n";
  return html;
}
