// The service's pure parts: what the program's query means, what yt-dlp is
// told and how its lines are read, and what goes into a log line.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "service/core/log_text.h"
#include "service/core/video_query.h"
#include "service/core/ytdlp_output.h"

namespace {

// RawVidText takes the text after a leading "vid=" up to the last "&vformat=", so a pasted address
// keeps its own "?" and "&": in "vid=a&vformat=mp4&vformat=mp4" only the final one ends it. When
// "vid=" is not first, there is no text at all.
TEST(RawVidText, RunsFromVidToTheLastFormatOrTheEnd) {
  const std::pair<const char*, const char*> cases[] = {
      {"vid=abc&vformat=mp4", "abc"},
      {"vid=watch?feature=share&v=ID&vformat=mp4", "watch?feature=share&v=ID"},
      {"vid=a&vformat=mp4&vformat=mp4", "a&vformat=mp4"},
      {"vid=https://youtu.be/x", "https://youtu.be/x"},  // a "#" cut the rest off
      {"vid=", ""},
  };
  for (const auto& [query, vid] : cases) {
    const auto text = RawVidText(query);
    ASSERT_TRUE(text) << query;
    EXPECT_EQ(*text, vid) << query;
  }
  EXPECT_FALSE(RawVidText("vformat=mp4&vid=abc"));
  EXPECT_FALSE(RawVidText(""));
}

TEST(VideoIdFromInput, ReadsEveryFormAUserPastes) {
  const char* id = "dQw4w9WgX-_";
  const std::string forms[] = {
      "dQw4w9WgX-_",
      "%20dQw4w9WgX-_%20%20",
      "+dQw4w9WgX-_+",
      "https://www.youtube.com/watch?v=dQw4w9WgX-_",
      "https://www.youtube.com/watch?v=dQw4w9WgX-_&t=30s",
      "https://www.youtube.com/watch?feature=share&v=dQw4w9WgX-_",
      "HTTPS://WWW.YOUTUBE.COM/watch?v=dQw4w9WgX-_",
      "http://youtube.com/watch?v=dQw4w9WgX-_",
      "www.youtube.com/watch?v=dQw4w9WgX-_",
      "m.youtube.com/watch?v=dQw4w9WgX-_",
      "music.youtube.com/watch?v=dQw4w9WgX-_&list=x",
      "https://youtu.be/dQw4w9WgX-_",
      "youtu.be/dQw4w9WgX-_?si=share",
      "https://www.youtube.com/shorts/dQw4w9WgX-_",
      "https://www.youtube.com/embed/dQw4w9WgX-_?start=1",
      "https%3A%2F%2Fyoutu.be%2FdQw4w9WgX-_",
  };
  for (const auto& form : forms) EXPECT_EQ(VideoIdFromInput(form).value_or("<none>"), id) << form;
}

// Refused are lengths one off from eleven, broken escapes or ones decoding to NUL or space, ".."
// paths, and hosts that only contain the site's name. An id running on past eleven characters
// inside a URL is also refused, so none of these is trimmed into an id.
TEST(VideoIdFromInput, RefusesWhatIsNoIdOfTheSite) {
  const std::string refused[] = {
      "",
      "dQw4w9WgX-",     // too short
      "dQw4w9WgX-_x",   // too long
      "dQw4w%20w9WgX",  // a space inside
      "dQw4w9WgX-%00",
      "dQw4w9WgX%00-_",
      "dQw4w9WgX-%zz",
      "dQw4w9WgX-%2",
      "../dQw4w9WgX",
      "..%2FdQw4w9WgX",
      "dQw4w9WgX.mp",
      "https://evil.example/watch?v=dQw4w9WgX-_",
      "https://youtube.com.evil.example/watch?v=dQw4w9WgX-_",
      "https://www.youtube.com/watch?v=dQw4w9WgX-_x",
      "https://www.youtube.com/watch?vv=dQw4w9WgX-_",
      "https://www.youtube.com/results?v=dQw4w9WgX-_",
      "https://youtu.be/",
      "https://www.youtube.com/shorts/../dQw4w9WgX-",
  };
  for (const auto& text : refused) EXPECT_FALSE(VideoIdFromInput(text)) << text;
}

TEST(IsLoopbackHost, OnlyTheLoopbackNamesWithAnyPort) {
  for (const char* host : {"127.0.0.1", "127.0.0.1:8931", "localhost", "LOCALHOST:80", "[::1]", "[::1]:8931"})
    EXPECT_TRUE(IsLoopbackHost(host)) << host;
  for (const char* host : {"evil.example", "evil.example:8931", "127.0.0.1.evil.example", "127.0.0.2:8931",
                           "127.0.0.1:x", "127.0.0.1:", "[::2]", "[::1]x", "0.0.0.0"})
    EXPECT_FALSE(IsLoopbackHost(host)) << host;
}

TEST(VideoPageFor, ReplacesEveryIdMark) {
  EXPECT_EQ(VideoPageFor("https://www.youtube.com/watch?v={id}", "abc"), "https://www.youtube.com/watch?v=abc");
  // Both marks are replaced, not just the first.
  EXPECT_EQ(VideoPageFor("http://h/{id}/watch?v={id}", "x"), "http://h/x/watch?v=x");
}

// Each control byte and the backslash become a four-character \xNN escape, so a log line cannot be
// split or recoloured.
TEST(LogSafe, EscapesControlsAndBoundsTheLength) {
  EXPECT_EQ(LogSafe("plain text"), "plain text");
  EXPECT_EQ(LogSafe("a\nb\rc\x1b[31m\\"), "a\\x0ab\\x0dc\\x1b[31m\\x5c");
  // With limit 20, three characters are kept for "...", so 17 x's remain.
  EXPECT_EQ(LogSafe(std::string(500, 'x'), 20), std::string(17, 'x') + "...");
  // Limit 12 leaves 9 characters before "..."; only two whole escapes (8 characters) fit, giving
  // 11.
  EXPECT_EQ(LogSafe(std::string(10, '\n'), 12).size(), 11u);  // whole escapes only, then "..."
  EXPECT_LE(LogSafe(std::string(1000, '\x01'), 400).size(), 400u);
}

TEST(YtDlpLines, ProgressStreamsAndTheFinalPath) {
  // The fields after the prefix are downloaded bytes, total, estimated total and format id. An NA
  // total falls back to the estimate, and 40960.5 becomes 40960.
  const auto dash = ParseProgressLine("ytls-progress 1024 NA 40960.5 137");
  ASSERT_TRUE(dash);
  EXPECT_EQ(dash->formatId, "137");
  EXPECT_EQ(dash->progress.downloadedBytes, 1024u);
  EXPECT_EQ(dash->progress.totalBytes, 40960u);  // no total: the estimate
  // A known total (10) wins over the estimate (9).
  const auto whole = ParseProgressLine("ytls-progress 5 10 9 hls-720p");
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->progress.totalBytes, 10u);
  const auto unknown = ParseProgressLine("ytls-progress NA NA NA 0");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->progress.downloadedBytes, 0u);
  EXPECT_FALSE(unknown->progress.totalBytes);
  // Fewer than four fields or another prefix gives nothing.
  EXPECT_FALSE(ParseProgressLine("ytls-progress 1 2 3"));
  EXPECT_FALSE(ParseProgressLine("[download] 10%"));

  // The path is the whole rest of the line, spaces included; an empty rest is refused.
  EXPECT_EQ(ParseFinalPathLine("ytls-file /tmp/job/video name.mp4").value_or(""), "/tmp/job/video name.mp4");
  EXPECT_FALSE(ParseFinalPathLine("ytls-file "));
  EXPECT_TRUE(IsVideoFoundLine("ytls-video"));
  EXPECT_TRUE(IsErrorLine("ERROR: Unsupported URL: http://x"));
  EXPECT_FALSE(IsErrorLine("WARNING: Falling back on generic information extractor"));
}

// The "video found" line names every stream the run will fetch, so that one
// not started yet still counts in the progress.
TEST(YtDlpLines, PlannedStreamsFromTheVideoFoundLine) {
  struct Case {
    const char* line;
    std::vector<std::pair<std::string, std::optional<std::uint64_t>>> streams;
  };
  // Ids are joined by "+", followed by three sizes. With two streams, the first two sizes go to
  // them in order; a lone stream takes the third (576000). Short lines and other prefixes plan
  // nothing.
  const Case cases[] = {
      {"ytls-video 137+140 9000000 1000000.0 NA", {{"137", 9000000}, {"140", 1000000}}},
      {"ytls-video 0+1 NA NA NA", {{"0", std::nullopt}, {"1", std::nullopt}}},
      {"ytls-video 18 NA NA 576000", {{"18", 576000}}},
      {"ytls-video hls-720p NA NA NA", {{"hls-720p", std::nullopt}}},
      {"ytls-video", {}},
      {"ytls-video 18 NA", {}},
      {"ytls-progress 1 2 3 18", {}},
  };
  for (const auto& c : cases) {
    const auto streams = PlannedStreams(c.line);
    ASSERT_EQ(streams.size(), c.streams.size()) << c.line;
    for (std::size_t i = 0; i < streams.size(); ++i) {
      EXPECT_EQ(streams[i].formatId, c.streams[i].first) << c.line;
      EXPECT_EQ(streams[i].progress.totalBytes, c.streams[i].second) << c.line;
      // Each planned stream starts at zero downloaded bytes.
      EXPECT_EQ(streams[i].progress.downloadedBytes, 0u) << c.line;
    }
  }
}

// Versions compare part by part as numbers, so "2025.12.1" beats "2025.11.12", and a fourth part
// counts as newer. Empty or non-numeric text is never at least any version.
TEST(YtDlpVersion, ComparedByItsNumbers) {
  EXPECT_TRUE(VersionAtLeast("2025.11.12", "2025.11.12"));
  EXPECT_TRUE(VersionAtLeast("2025.12.1", "2025.11.12"));
  EXPECT_TRUE(VersionAtLeast("2026.01.05.2", "2025.11.12"));
  EXPECT_FALSE(VersionAtLeast("2025.11.9", "2025.11.12"));
  EXPECT_FALSE(VersionAtLeast("2023.03.04", "2025.11.12"));
  EXPECT_FALSE(VersionAtLeast("", "2025.11.12"));
  EXPECT_FALSE(VersionAtLeast("nightly", "2025.11.12"));
  // The major number is read before the first dot, with an optional leading "v".
  EXPECT_EQ(MajorVersion("v22.11.0"), 22);
  EXPECT_EQ(MajorVersion("20.20.2"), 20);
  EXPECT_FALSE(MajorVersion("vx"));
}

// The flags exist only from 2025.11.12 on: an older yt-dlp given them stops
// with a usage error.
TEST(YtDlpArguments, RuntimeFlagsOnlyWhereTheVersionHasThem) {
  // There are no arguments below 2025.11.12 or without a runtime. Otherwise "--no-js-runtimes"
  // clears yt-dlp's own choice before the one name:path runtime is given.
  EXPECT_TRUE(JsRuntimeArguments("2023.03.04", "node", "/usr/bin/node").empty());
  EXPECT_TRUE(JsRuntimeArguments("2025.12.01", "", "").empty());
  EXPECT_EQ(JsRuntimeArguments("2025.11.12", "node", "/opt/node/bin/node"),
            (std::vector<std::string>{"--no-js-runtimes", "--js-runtimes", "node:/opt/node/bin/node"}));
  EXPECT_EQ(JsRuntimeArguments("2026.01.01", "deno", "/usr/local/bin/deno").back(), "deno:/usr/local/bin/deno");
  // The solver's packages come from the npm registry through deno only; node
  // cannot use them, and an old yt-dlp has no such flag.
  EXPECT_EQ(
      JsRuntimeArguments("2026.12.06", "deno", "/d", true),
      (std::vector<std::string>{"--no-js-runtimes", "--js-runtimes", "deno:/d", "--remote-components", "ejs:npm"}));
  // With node, the npm flag is dropped, leaving just the three runtime arguments.
  EXPECT_EQ(JsRuntimeArguments("2026.12.06", "node", "/n", true).size(), 3u);
  EXPECT_TRUE(JsRuntimeArguments("2023.03.04", "deno", "/d", true).empty());
}

// Read from yt-dlp's own debug header: the official release file names the
// bundled scripts among its libraries, Debian's package does not.
TEST(YtDlpOutput, SolverScriptsAndSolverWarnings) {
  // Only yt_dlp_ejs on the "Optional libraries" line counts; the same name on another debug line
  // does not.
  EXPECT_TRUE(BundlesSolverScripts(
      "[debug] Python 3.11.2\n[debug] Optional libraries: Cryptodome-3.11.0, brotli-1.0.9, yt_dlp_ejs-0.3.2\n"
      "[debug] JS runtimes: none\n"));
  EXPECT_FALSE(BundlesSolverScripts(
      "[debug] Optional libraries: Cryptodome-3.11.0, brotli-1.0.9, mutagen-1.46.0\n[debug] yt_dlp_ejs elsewhere\n"));
  EXPECT_FALSE(BundlesSolverScripts(""));
  EXPECT_TRUE(IsSolverWarningLine(
      "WARNING: [youtube] Remote components challenge solver script (deno) and NPM package (deno) were skipped. "));
  EXPECT_TRUE(IsSolverWarningLine("WARNING: [youtube] abc: n challenge solving failed: Some formats may be missing."));
  EXPECT_FALSE(IsSolverWarningLine("WARNING: [generic] Falling back on generic information extractor"));
  // The same words on an ERROR line are not a solver warning.
  EXPECT_FALSE(IsSolverWarningLine("ERROR: n challenge solving failed"));
}

// Whatever the page address looks like, it is never read as an option.
TEST(YtDlpArguments, PageAddressComesLastAfterTheEndOfOptions) {
  ConversionCommand command;
  command.ytDlp = {"/usr/bin/python3", "-I", "/cache/tools/yt-dlp/2026.12.06/app"};
  // The address is made to look like an option, to show it still lands after "--" as the last
  // argument, with the yt-dlp command unchanged at the front.
  command.pageUrl = "--exec=touch /tmp/x";
  command.jobDir = "/cache/jobs/a";
  command.maxFileSize = 1000;
  command.jsRuntimeArguments = {"--no-js-runtimes", "--js-runtimes", "deno:/d"};
  const auto args = ConversionArguments(command);
  ASSERT_GE(args.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(args.begin(), args.begin() + 3), command.ytDlp);
  EXPECT_EQ(args[args.size() - 2], "--");
  EXPECT_EQ(args.back(), "--exec=touch /tmp/x");
  // A flag counts only when it sits before the "--" and address pair.
  const auto before = [&](const std::string& flag) {
    const auto at = std::find(args.begin(), args.end(), flag);
    return at != args.end() && at < args.end() - 2;
  };
  for (const char* flag :
       {"--ignore-config", "--no-playlist", "--no-update", "--max-filesize", "--js-runtimes", "--no-cache-dir"})
    EXPECT_TRUE(before(flag)) << flag;
  // A cache folder swaps "--no-cache-dir" for "--cache-dir" followed by that folder.
  command.cacheDir = "/cache/yt-dlp";
  const auto cached = ConversionArguments(command);
  EXPECT_EQ(*(std::find(cached.begin(), cached.end(), "--cache-dir") + 1), "/cache/yt-dlp");
  EXPECT_EQ(std::count(cached.begin(), cached.end(), "--no-cache-dir"), 0);
}

}  // namespace
