/*
 * Sorts a failed yt-dlp run into a FailureKind and maps each kind to display words and to a stored
 * name. ClassifyFailure first treats a negative exit code as a signal. Otherwise it lower-cases
 * the error line, strips yt-dlp's prefixes, and tests what is left against phrase lists in a fixed
 * order, where the first match wins. FailureKindName and FailureKindFromName share the NAMES
 * table, so a name written out reads back as the same kind.
 */
#include "service/report/failure_reason.h"

#include <algorithm>
#include <array>
#include <csignal>
#include <string>
#include <utility>

namespace {

// Lower case, with the site's typographic apostrophe (it writes "you’re")
// turned into the plain one, so that one pattern matches both spellings.
std::string Normalized(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  for (std::size_t i = 0; i < line.size(); ++i) {
    // Near the end of the line, substr clamps and yields fewer than three bytes, which simply
    // fails to match. The i += 2 here plus the loop's ++i skips all three bytes.
    if (line.substr(i, 3) == "\xE2\x80\x99") {
      out += '\'';
      i += 2;
      continue;
    }
    const char c = line[i];
    // Only ASCII A to Z are lowered; every other byte, each byte of a multi-byte UTF-8 character
    // included, is copied unchanged, so every needle below must be written in lower case.
    out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return out;
}

// The message without yt-dlp's "ERROR: " and "[extractor] ID: " prefixes, so
// that a video ID or a page address can never look like a reason.
std::string_view MessageOf(std::string_view line) {
  // The input is already lower-cased, hence the lower-case prefix. Example: "ERROR: [youtube]
  // abc123: Video unavailable" loses "error: ", then "[youtube] ", then "abc123: ", leaving "video
  // unavailable".
  if (line.starts_with("error: ")) line.remove_prefix(7);
  if (line.starts_with("[")) {
    const auto close = line.find("] ");
    if (close != std::string_view::npos) {
      line.remove_prefix(close + 2);
      const auto colon = line.find(": ");
      // The part before ": " is dropped only when it holds no space, so a single token such as an
      // ID goes. In "[generic] unable to download webpage: x" the words "unable to download
      // webpage" stay.
      if (colon != std::string_view::npos && line.substr(0, colon).find(' ') == std::string_view::npos)
        line.remove_prefix(colon + 2);
    }
  }
  return line;
}

bool HasAny(std::string_view text, std::initializer_list<std::string_view> needles) {
  return std::any_of(needles.begin(), needles.end(),
                     [text](std::string_view needle) { return text.find(needle) != std::string_view::npos; });
}

// One entry per enumerator. These names are what the job history stores, and its reader drops a
// record whose name FailureKindFromName does not know, so renaming one loses older records.
constexpr std::array<std::pair<FailureKind, std::string_view>, 9> NAMES{{
    {FailureKind::kUnavailable, "unavailable"},
    {FailureKind::kPrivate, "private"},
    {FailureKind::kNoVideo, "no-video"},
    {FailureKind::kTimeout, "timeout"},
    {FailureKind::kUnreachable, "unreachable"},
    {FailureKind::kToolsTooOld, "tools-too-old"},
    {FailureKind::kDiskFull, "disk-full"},
    {FailureKind::kStopped, "stopped"},
    {FailureKind::kOther, "other"},
}};

}  // namespace

FailureKind ClassifyFailure(int exitCode, std::string_view errorLine) {
  if (exitCode < 0) {
    const int signal = -exitCode;
    // The file-size limit on the job's processes ends them with SIGXFSZ.
    if (signal == SIGXFSZ) return FailureKind::kDiskFull;
    if (signal == SIGTERM || signal == SIGKILL || signal == SIGINT || signal == SIGHUP) return FailureKind::kStopped;
    // Any other signal, a crash for example, is kOther; the error line is not consulted for a
    // death by signal.
    return FailureKind::kOther;
  }
  const std::string normalized = Normalized(errorLine);
  const std::string_view text = MessageOf(normalized);

  // Order matters where one line carries two clues: "Unsupported URL: <address>"
  // names the address, whatever words it holds; "Video unavailable. This video
  // is private" is about privacy.
  if (HasAny(text, {"unsupported url"})) return FailureKind::kNoVideo;
  if (HasAny(text, {"interrupted by user"})) return FailureKind::kStopped;
  if (HasAny(text, {"no space left on device", "[errno 28]", "disk quota exceeded", "larger than max-filesize",
                    "file too large", "[errno 27]"}))
    return FailureKind::kDiskFull;
  if (HasAny(text,
             {"private video", "this video is private", "sign in to confirm", "not a bot",
              "sign in if you've been granted access", "members-only", "join this channel", "--cookies-from-browser",
              "login required", "requires authentication", "this video is only available for registered users"}))
    return FailureKind::kPrivate;
  if (HasAny(text,
             {"video unavailable", "this video is unavailable", "this video is not available",
              "this video has been removed", "no longer available", "has been terminated", "this live event will begin",
              "premieres in", "not available in your country", "not made this video available in your country",
              "geo restriction", "http error 404", "http error 410"}))
    return FailureKind::kUnavailable;
  // Unreachable is tested before timeout, so a line holding both "network is unreachable" and
  // "timed out" counts as unreachable.
  if (HasAny(text,
             {"connection refused", "network is unreachable", "name or service not known",
              "temporary failure in name resolution", "failed to resolve", "getaddrinfo failed", "no route to host"}))
    return FailureKind::kUnreachable;
  if (HasAny(text, {"timed out", "timeout", "connection reset", "incompleteread", "did not get any data blocks"}))
    return FailureKind::kTimeout;
  // HTTP 404 and 410 were already claimed as unavailable above, so only 403 and 429 among HTTP
  // errors reach this list.
  if (HasAny(text, {"http error 403", "http error 429", "requested format is not available", "no video formats found",
                    "only images are available", "signature extraction failed", "nsig extraction failed",
                    "challenge solving failed", "javascript runtime", "unable to extract",
                    "confirm you are on the latest version", "please report this issue", "no such option"}))
    return FailureKind::kToolsTooOld;
  // A usage error: this yt-dlp does not know an option the service passes.
  if (exitCode == 2) return FailureKind::kToolsTooOld;
  return FailureKind::kOther;
}

// There is no default label; kOther and any value outside the enum fall through to the final
// return.
std::string_view FailureWords(FailureKind kind) {
  switch (kind) {
    case FailureKind::kUnavailable:
      return "video unavailable or removed";
    case FailureKind::kPrivate:
      return "private or sign-in required";
    case FailureKind::kNoVideo:
      return "no video on that page";
    case FailureKind::kTimeout:
      return "network or site timed out";
    case FailureKind::kUnreachable:
      return "site unreachable";
    case FailureKind::kToolsTooOld:
      return "yt-dlp too old or refused by the site";
    case FailureKind::kDiskFull:
      return "disk full or file too large";
    case FailureKind::kStopped:
      return "stopped";
    case FailureKind::kOther:
      break;
  }
  return "an unexpected error";
}

// Linear search of the table; a value not in it, such as one cast from an integer, is named
// "other".
std::string_view FailureKindName(FailureKind kind) {
  for (const auto& [k, name] : NAMES)
    if (k == kind) return name;
  return "other";
}

// Exact, case-sensitive match; an unknown or empty name gives nullopt.
std::optional<FailureKind> FailureKindFromName(std::string_view name) {
  for (const auto& [k, n] : NAMES)
    if (n == name) return k;
  return std::nullopt;
}
