/*
 * Builds yt-dlp's argument list and parses the lines it prints back. ConversionArguments has
 * yt-dlp print three tagged lines, and the parsers read exactly those shapes: the video-found line
 * before the download gives PlannedStreams, each progress line reports one stream under its format
 * ID, and the final-path line names the merged file. The prefixes are shared by the print
 * templates and the parsers, so changing one changes both. The version helpers decide whether
 * JsRuntimeArguments adds runtime flags at all.
 */
#include "service/core/ytdlp_output.h"

#include <charconv>

namespace {

constexpr std::string_view PROGRESS_PREFIX = "ytls-progress ";
constexpr std::string_view FINAL_PATH_PREFIX = "ytls-file ";
constexpr std::string_view VIDEO_FOUND_PREFIX = "ytls-video";

std::optional<std::uint64_t> Number(std::string_view text) {
  // yt-dlp prints floats for some sizes ("1234.0"): the integer part counts.
  const auto dot = text.find('.');
  // Only the text before the first dot is parsed: "1234.0" gives 1234, while "NA", "" or ".5" give
  // nothing.
  const std::string_view digits = text.substr(0, dot);
  std::uint64_t value = 0;
  const char* end = digits.data() + digits.size();
  auto [stop, failure] = std::from_chars(digits.data(), end, value);
  // Every digit must be consumed, so "12ab" gives nothing rather than 12.
  if (digits.empty() || failure != std::errc() || stop != end) return std::nullopt;
  return value;
}

std::vector<std::string_view> Words(std::string_view text) {
  std::vector<std::string_view> words;
  while (!text.empty()) {
    const auto space = text.find(' ');
    // A space at the start yields no word, so runs of spaces give no empty words: "a  b" gives "a"
    // and "b".
    if (space != 0) words.push_back(text.substr(0, space));
    if (space == std::string_view::npos) break;
    text.remove_prefix(space + 1);
  }
  return words;
}

std::vector<unsigned> VersionNumbers(std::string_view version) {
  std::vector<unsigned> numbers;
  while (true) {
    const auto dot = version.find('.');
    const std::string_view part = version.substr(0, dot);
    unsigned value = 0;
    auto [stop, failure] = std::from_chars(part.data(), part.data() + part.size(), value);
    // Any part that is not a plain number empties the whole result, which VersionAtLeast reads as
    // not of the form.
    if (part.empty() || failure != std::errc() || stop != part.data() + part.size()) return {};
    numbers.push_back(value);
    if (dot == std::string_view::npos) return numbers;
    version.remove_prefix(dot + 1);
  }
}

}  // namespace

std::optional<FormatProgress> ParseProgressLine(std::string_view line) {
  if (!line.starts_with(PROGRESS_PREFIX)) return std::nullopt;
  const auto words = Words(line.substr(PROGRESS_PREFIX.size()));
  // The four words follow the progress template: downloaded, total, estimate, format ID; any other
  // count drops the line.
  if (words.size() != 4) return std::nullopt;
  // Fragmented formats have no total, only an estimate that moves as
  // fragments come.
  auto total = Number(words[1]);
  if (!total) total = Number(words[2]);
  // A downloaded count yt-dlp cannot give ("NA") counts as 0 bytes.
  return FormatProgress{std::string(words[3]), {Number(words[0]).value_or(0), total}};
}

std::vector<FormatProgress> PlannedStreams(std::string_view videoFoundLine) {
  if (!IsVideoFoundLine(videoFoundLine)) return {};
  // "FORMATS SIZE-OF-FIRST SIZE-OF-SECOND SIZE": "137+140" for streams to
  // merge, else one format; "NA" where the size is not known.
  const auto words = Words(videoFoundLine.substr(VIDEO_FOUND_PREFIX.size()));
  if (words.size() != 4) return {};
  std::vector<FormatProgress> streams;
  std::string_view formats = words[0];
  while (true) {
    const auto plus = formats.find('+');
    // Splits at "+": "137+140" gives streams 137 and 140, and "18" gives a single stream.
    streams.push_back({std::string(formats.substr(0, plus)), {}});
    if (plus == std::string_view::npos) break;
    formats.remove_prefix(plus + 1);
  }
  // A single format takes the overall size and two take the sizes of the first and second
  // requested formats; with more than two formats, every size stays unknown.
  if (streams.size() == 1) {
    streams[0].progress.totalBytes = Number(words[3]);
  } else if (streams.size() == 2) {
    streams[0].progress.totalBytes = Number(words[1]);
    streams[1].progress.totalBytes = Number(words[2]);
  }
  return streams;
}

std::optional<std::string> ParseFinalPathLine(std::string_view line) {
  // A prefix with nothing after it is not a path.
  if (!line.starts_with(FINAL_PATH_PREFIX) || line.size() == FINAL_PATH_PREFIX.size()) return std::nullopt;
  return std::string(line.substr(FINAL_PATH_PREFIX.size()));
}

bool IsVideoFoundLine(std::string_view line) { return line.starts_with(VIDEO_FOUND_PREFIX); }

bool IsErrorLine(std::string_view line) { return line.starts_with("ERROR:"); }

bool IsSolverWarningLine(std::string_view line) {
  if (!line.starts_with("WARNING:")) return false;
  for (const std::string_view sign : {"were skipped", "solving failed", "without a JS runtime", "challenge solver"})
    if (line.find(sign) != std::string_view::npos) return true;
  return false;
}

bool BundlesSolverScripts(std::string_view debugOutput) {
  constexpr std::string_view LIBRARIES = "[debug] Optional libraries:";
  const auto start = debugOutput.find(LIBRARIES);
  if (start == std::string_view::npos) return false;
  // With no newline after the line, find gives npos and substr clamps the length, so the line runs
  // to the end of the output.
  const std::string_view line = debugOutput.substr(start, debugOutput.find('\n', start) - start);
  // The leading space means the name only matches where a space comes before it.
  return line.find(" yt_dlp_ejs") != std::string_view::npos;
}

bool VersionAtLeast(std::string_view version, std::string_view minimum) {
  const auto have = VersionNumbers(version);
  const auto need = VersionNumbers(minimum);
  // Fewer than three numbers fails: "2025.11" does not count as a version here.
  if (have.size() < 3 || need.size() < 3) return false;
  // The vectors compare number by number: "2025.11.9" is below "2025.11.12", and "2025.11.12.1" is
  // above it.
  return have >= need;
}

std::optional<int> MajorVersion(std::string_view version) {
  if (version.starts_with("v")) version.remove_prefix(1);
  // The major number runs to the first dot, or is the whole text when there is no dot: "22" gives
  // 22.
  const std::string_view major = version.substr(0, version.find('.'));
  int value = 0;
  auto [stop, failure] = std::from_chars(major.data(), major.data() + major.size(), value);
  if (major.empty() || failure != std::errc() || stop != major.data() + major.size()) return std::nullopt;
  return value;
}

std::vector<std::string> ConversionArguments(const ConversionCommand& command) {
  std::vector<std::string> args = command.ytDlp;
  const std::vector<std::string> options = {
      "--ignore-config",
      "--no-update",
      "--no-playlist",
      "--no-mtime",
      "-f",
      "bv*+ba/b",
      "-S",
      "vcodec:h264,lang,quality,res,fps,hdr:12,acodec:aac",
      "--merge-output-format",
      "mp4",
      "--remux-video",
      "mp4",
      "--socket-timeout",
      std::to_string(command.socketTimeoutSeconds),
      "--retries",
      "3",
      "--fragment-retries",
      "3",
      "--extractor-retries",
      "1",
      "--abort-on-unavailable-fragments",
      "-P",
      "home:" + command.jobDir,
      "-P",
      "temp:" + command.jobDir,
      "-o",
      "video.%(ext)s",
      "--newline",
      "--quiet",
      "--progress",
      "--progress-template",
      "download:" + std::string(PROGRESS_PREFIX) +
          "%(progress.downloaded_bytes)s %(progress.total_bytes)s %(progress.total_bytes_estimate)s "
          "%(info.format_id)s",
      "--no-simulate",
      "--print",
      "video:" + std::string(VIDEO_FOUND_PREFIX) +
          " %(format_id)s %(requested_formats.0.filesize,requested_formats.0.filesize_approx)d"
          " %(requested_formats.1.filesize,requested_formats.1.filesize_approx)d %(filesize,filesize_approx)d",
      "--print",
      "after_move:" + std::string(FINAL_PATH_PREFIX) + "%(filepath)s",
  };
  // The fixed options follow the program words, so an interpreter and its script in ytDlp stay
  // first.
  args.insert(args.end(), options.begin(), options.end());
  if (command.cacheDir.empty()) {
    args.push_back("--no-cache-dir");
  } else {
    args.push_back("--cache-dir");
    args.push_back(command.cacheDir);
  }
  // Zero means no size limit and adds no flag.
  if (command.maxFileSize > 0) {
    args.push_back("--max-filesize");
    args.push_back(std::to_string(command.maxFileSize));
  }
  if (!command.ffmpeg.empty()) {
    args.push_back("--ffmpeg-location");
    args.push_back(command.ffmpeg);
  }
  args.insert(args.end(), command.jsRuntimeArguments.begin(), command.jsRuntimeArguments.end());
  // The "--" ends the options, so a page address starting with "-" cannot be read as a flag.
  args.push_back("--");
  args.push_back(command.pageUrl);
  return args;
}

std::vector<std::string> JsRuntimeArguments(std::string_view ytDlpVersion, std::string_view runtimeName,
                                            std::string_view runtimePath, bool remoteSolver) {
  // An unreadable yt-dlp version counts as too old and gets no runtime flags.
  if (runtimeName.empty() || !VersionAtLeast(ytDlpVersion, JS_RUNTIME_FLAGS_SINCE)) return {};
  // The chosen runtime is passed as NAME:PATH, for example "deno:/usr/bin/deno".
  std::vector<std::string> args = {"--no-js-runtimes", "--js-runtimes",
                                   std::string(runtimeName) + ":" + std::string(runtimePath)};
  // The remote solver flags are added only for deno; node gets none even when remoteSolver is set.
  if (remoteSolver && runtimeName == "deno") {
    args.push_back("--remote-components");
    args.push_back("ejs:npm");
  }
  return args;
}
