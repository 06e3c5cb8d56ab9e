#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What the service asks yt-dlp to print, and how it reads it back. Every
// line the service relies on starts with a prefix of its own on stdout;
// warnings and errors come on stderr.

// How far one stream of a conversion is (a video and an audio stream, or one
// progressive file).
struct StreamProgress {
  std::uint64_t downloadedBytes = 0;
  std::optional<std::uint64_t> totalBytes;  // yt-dlp's total, else its estimate, else unknown
};

// A stream named by yt-dlp's format ID ("137", "140": video and audio come
// apart), with its progress.
struct FormatProgress {
  std::string formatId;
  StreamProgress progress;
};

std::optional<FormatProgress> ParseProgressLine(std::string_view line);
// The final file's path, printed once after the merge.
std::optional<std::string> ParseFinalPathLine(std::string_view line);
// Printed once the page is read and before the download starts: the video exists.
bool IsVideoFoundLine(std::string_view line);
// Every stream that line says the run will fetch, none downloaded yet, with
// its size where the site tells it; empty when the line does not say.
std::vector<FormatProgress> PlannedStreams(std::string_view videoFoundLine);
// yt-dlp's own error line ("ERROR: ..."), or nothing for other stderr lines.
bool IsErrorLine(std::string_view line);
// A warning that the site's challenges were not solved (no runtime, solver
// scripts skipped, solving failed): formats go missing without an error.
bool IsSolverWarningLine(std::string_view line);
// Whether the debug header of `yt-dlp -v` (its "Optional libraries:" line)
// names yt-dlp's bundled challenge-solver scripts.
bool BundlesSolverScripts(std::string_view debugOutput);

// yt-dlp's version, "YYYY.MM.DD" with an optional ".N", compared by its
// numbers; false when either is not of that form.
bool VersionAtLeast(std::string_view version, std::string_view minimum);
// The major number of "v22.1.0" or "22.1.0"; nothing when there is none.
std::optional<int> MajorVersion(std::string_view version);

// The release from which yt-dlp needs a JavaScript runtime for the site, and
// knows the flags that choose one.
constexpr std::string_view JS_RUNTIME_FLAGS_SINCE = "2025.11.12";

struct ConversionCommand {
  std::vector<std::string> ytDlp;  // the program, or an interpreter and its arguments
  std::string ffmpeg;              // empty: yt-dlp looks on PATH
  std::string pageUrl;
  std::string jobDir;  // everything the run writes stays in here
  unsigned socketTimeoutSeconds = 15;
  std::uint64_t maxFileSize = 0;
  std::string cacheDir;  // yt-dlp's own cache (player scripts, solved challenges); empty: none
  std::vector<std::string> jsRuntimeArguments;
};

// yt-dlp's whole argument list (program first). Works alike on Debian's
// 2023 yt-dlp and a current one: the best streams that fit an MP4, H.264 +
// AAC first, merged or remuxed without re-encoding; no user config, no
// self-update, one video; the page address after "--".
std::vector<std::string> ConversionArguments(const ConversionCommand& command);

// The flags that hand yt-dlp a JavaScript runtime: none before
// JS_RUNTIME_FLAGS_SINCE (the flags do not exist there), otherwise only the
// runtime found ("deno" or "node") at its path. `remoteSolver` lets deno
// fetch the solver scripts' packages from the npm registry, for a yt-dlp that
// does not bundle them.
std::vector<std::string> JsRuntimeArguments(std::string_view ytDlpVersion, std::string_view runtimeName,
                                            std::string_view runtimePath, bool remoteSolver = false);
