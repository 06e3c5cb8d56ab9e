#pragma once

#include <optional>
#include <string_view>

// Why a conversion failed, in the few kinds a user can act on. yt-dlp's own
// words stay with the job (its error line); these are what the banner and the
// status page say first.
enum class FailureKind {
  kUnavailable,  // the video is gone, removed, or not (yet) watchable
  kPrivate,      // private, members-only, age or bot check: the site wants a sign-in
  kNoVideo,      // the page holds no video yt-dlp can find
  kTimeout,      // the network or the site did not answer in time
  kUnreachable,  // no connection to the site at all: refused, no route, no such name
  kToolsTooOld,  // the site refused this yt-dlp (403, no usable format, extraction broke)
  kDiskFull,     // the service's disk is full or the file exceeds its size limit
  kStopped,      // the service or a signal ended the job
  kOther,
};

// The kind of a failed yt-dlp run from its exit code and the last error line
// it printed (an "ERROR: ..." line, or the line that ended it when there is
// none). A negative exit code -N means the process was ended by signal N.
// The service names the failures it causes itself (its shutdown: kStopped, its
// job time limit: kTimeout) without asking this.
FailureKind ClassifyFailure(int exitCode, std::string_view errorLine);

// A few words for the kind, as the banner shows them after "Last download
// failed: ".
std::string_view FailureWords(FailureKind kind);

// A stable one-word name for storing the kind, and back.
std::string_view FailureKindName(FailureKind kind);
std::optional<FailureKind> FailureKindFromName(std::string_view name);
