// The classifier on error lines as yt-dlp prints them for the site (copied
// from yt-dlp's output as users report it, typographic apostrophes included)
// and for the local test pages.
#include "service/report/failure_reason.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>

namespace {

// Signals appear here as negative exit codes, such as -SIGTERM. line is the error line the
// classifier gets.
struct Case {
  int exitCode;
  std::string line;
  FailureKind kind;
};

// Some rules only the cases show. A signal outranks the line: -SIGKILL with "Video unavailable"
// still gives kStopped, while -SIGXFSZ gives kDiskFull and -SIGSEGV gives kOther. The line counts
// even on exit 0, as the max-filesize abort shows. HTTP 403 and 429, missing formats and an
// unknown option at exit 2 all count as tools too old. Refused connections and unknown names mean
// unreachable, while "timed out" means a time-out. An empty line at exit 1 falls to kOther.
const Case CASES[] = {
    {1, "ERROR: [youtube] dQw4w9WgXcQ: Private video. Sign in if you've been granted access to this video",
     FailureKind::kPrivate},
    {1, "ERROR: [youtube] dQw4w9WgXcQ: Private video. Sign in if you\u2019ve been granted access to this video",
     FailureKind::kPrivate},
    {1,
     "ERROR: [youtube] M7FH1dL51oU: Sign in to confirm you\u2019re not a bot. Use --cookies-from-browser or --cookies "
     "for the authentication. See  https://github.com/yt-dlp/yt-dlp/wiki/FAQ#how-do-i-pass-cookies-to-yt-dlp  for "
     "how to manually pass cookies.",
     FailureKind::kPrivate},
    {1, "ERROR: [youtube] xxxxxxxxxxx: Sign in to confirm you're not a bot. This helps protect our community.",
     FailureKind::kPrivate},
    {1, "ERROR: [youtube] xxxxxxxxxxx: Sign in to confirm your age. This video may be inappropriate for some users.",
     FailureKind::kPrivate},
    {1,
     "ERROR: [youtube] xxxxxxxxxxx: Join this channel to get access to members-only content like this video, and "
     "other exclusive perks.",
     FailureKind::kPrivate},
    {1, "ERROR: [youtube] xxxxxxxxxxx: Video unavailable", FailureKind::kUnavailable},
    {1, "ERROR: [youtube] xxxxxxxxxxx: Video unavailable. This video has been removed by the uploader",
     FailureKind::kUnavailable},
    {1,
     "ERROR: [youtube] xxxxxxxxxxx: Video unavailable. This video is no longer available because the YouTube "
     "account associated with this video has been terminated.",
     FailureKind::kUnavailable},
    {1, "ERROR: [youtube] xxxxxxxxxxx: This live event will begin in a few moments.", FailureKind::kUnavailable},
    {1,
     "ERROR: [generic] Unable to download webpage: HTTP Error 404: Not Found (caused by <HTTPError 404: 'Not Found'>)",
     FailureKind::kUnavailable},
    {1, "ERROR: Unsupported URL: http://127.0.0.1:40123/watch?v=novideo0001", FailureKind::kNoVideo},
    // The address in the line must not decide: it holds words of other kinds.
    {1, "ERROR: Unsupported URL: http://127.0.0.1:1/private-video/timed-out", FailureKind::kNoVideo},
    {1, "ERROR: unable to download video data: HTTP Error 403: Forbidden", FailureKind::kToolsTooOld},
    {1,
     "ERROR: [youtube] 9KH5k5UfZXU: Requested format is not available. Use --list-formats for a list of available "
     "formats",
     FailureKind::kToolsTooOld},
    {1,
     "ERROR: [youtube] jNQXAC9IVRw: No video formats found!; please report this issue on  "
     "https://github.com/yt-dlp/yt-dlp/issues?q= , filling out the appropriate issue template. Confirm you are on the "
     "latest version using  yt-dlp -U",
     FailureKind::kToolsTooOld},
    {1, "ERROR: [youtube] xxxxxxxxxxx: Unable to extract yt initial data; please report this issue on ...",
     FailureKind::kToolsTooOld},
    {1, "ERROR: Unable to download webpage: HTTP Error 429: Too Many Requests", FailureKind::kToolsTooOld},
    {2, "yt-dlp: error: no such option: --js-runtimes", FailureKind::kToolsTooOld},
    {1, "ERROR: unable to write data: [Errno 28] No space left on device", FailureKind::kDiskFull},
    {1, "ERROR: Postprocessing: Conversion failed! [Errno 28] No space left on device", FailureKind::kDiskFull},
    {0, "[download] File is larger than max-filesize (589824 bytes > 102400 bytes). Aborting.", FailureKind::kDiskFull},
    {1, "ERROR: unable to write data: [Errno 27] File too large", FailureKind::kDiskFull},
    {1,
     "ERROR: [generic] Unable to download webpage: The read operation timed out (caused by TransportError('The read "
     "operation timed out'))",
     FailureKind::kTimeout},
    {1, "ERROR: unable to download video data: <urlopen error timed out>", FailureKind::kTimeout},
    {1,
     "ERROR: [youtube] KJybu1Y2tyY: Unable to download API page: (<HTTPSConnection(host='www.youtube.com', port=443) "
     "at 0x1f029f5d150>, 'Connection to www.youtube.com timed out.",
     FailureKind::kTimeout},
    // Refused or unknown is no time-out: the site is out of reach.
    {1, "ERROR: [generic] Unable to download webpage: <urlopen error [Errno 111] Connection refused>",
     FailureKind::kUnreachable},
    {1, "ERROR: [generic] Unable to download webpage: <urlopen error [Errno -2] Name or service not known>",
     FailureKind::kUnreachable},
    {1,
     "ERROR: [generic] x: Unable to download webpage: [Errno 111] Connection refused (caused by "
     "TransportError('[Errno 111] Connection refused'))",
     FailureKind::kUnreachable},
    {1, "\nERROR: Interrupted by user", FailureKind::kStopped},
    {-SIGTERM, "", FailureKind::kStopped},
    {-SIGKILL, "ERROR: [youtube] xxxxxxxxxxx: Video unavailable", FailureKind::kStopped},
    {-SIGXFSZ, "", FailureKind::kDiskFull},
    {1, "ERROR: Postprocessing: Conversion failed!", FailureKind::kOther},
    {1, "", FailureKind::kOther},
    {-SIGSEGV, "", FailureKind::kOther},
};

// Comparing names rather than kinds makes a failure print readable names instead of enum numbers.
// The message also carries the exit code and the line.
TEST(FailureReason, ClassifiesTheSitesRealErrorLines) {
  for (const auto& c : CASES)
    EXPECT_EQ(FailureKindName(ClassifyFailure(c.exitCode, c.line)), FailureKindName(c.kind))
        << "exit " << c.exitCode << ": " << c.line;
}

// An 11-character ID can spell anything; only the message decides.
TEST(FailureReason, AVideoIdInTheLineDoesNotDecide) {
  // The ID spells a time-out, but the message after it still makes the line private.
  EXPECT_EQ(ClassifyFailure(1, "ERROR: [youtube] timed_out__: Private video. Sign in if you've been granted access"),
            FailureKind::kPrivate);
  // The ID spells "Private", but the 403 after it still decides.
  EXPECT_EQ(ClassifyFailure(1, "ERROR: [youtube] Privatevide: HTTP Error 403: Forbidden"), FailureKind::kToolsTooOld);
}

TEST(FailureReason, EveryKindHasWordsAndANameThatReadsBack) {
  // The loop covers the values from 0 up to kOther. A kind placed after kOther would not be
  // checked here.
  for (int i = 0; i <= static_cast<int>(FailureKind::kOther); ++i) {
    const auto kind = static_cast<FailureKind>(i);
    // Each kind must have non-empty words.
    EXPECT_FALSE(FailureWords(kind).empty());
    // A name that read back as another kind, or as nothing, would lose the kind on the way through
    // text.
    EXPECT_EQ(FailureKindFromName(FailureKindName(kind)), kind);
  }
  // An unknown name gives nullopt, not a fallback kind.
  EXPECT_EQ(FailureKindFromName("no such kind"), std::nullopt);
}

}  // namespace
