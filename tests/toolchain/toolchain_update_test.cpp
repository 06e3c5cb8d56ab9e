// The update helper, run as the service runs it, against a local TLS
// mirror of the release pages.

#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "glib/glib_handles.h"
#include "service/toolchain/managed_release.h"
#include "service/toolchain/openpgp_key.h"
#include "tests/support/cannot_run.h"
#include "tests/support/release_mirror.h"
#include "tests/support/wait_for.h"

namespace fs = std::filesystem;
using testserver::ReleaseMirror;

namespace {

// kRelease is what the mirror publishes as latest; kInUse is the release the refusal tests set up
// as already installed.
constexpr const char* kYtDlp = ReleaseMirror::kYtDlpProject;
constexpr const char* kRelease = "2099.01.01";
constexpr const char* kInUse = "2026.12.06";

struct ProgramRun {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Without G_SPAWN_SEARCH_PATH, argv[0] must be a path. If the spawn itself fails, exitCode stays
// -1 and err holds the GLib message. A death by signal maps to 128 plus the signal number, so
// SIGTERM gives 143.
ProgramRun RunProgram(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  char* out = nullptr;
  char* err = nullptr;
  int status = 0;
  GError* rawError = nullptr;
  ProgramRun run;
  if (!g_spawn_sync(nullptr, args.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &out, &err, &status, &rawError)) {
    const GErrorPtr error(rawError);
    run.err = error->message;
    return run;
  }
  // Takes ownership of the captured buffers so they are freed after being copied into run.
  const GCharPtr outOwned(out);
  const GCharPtr errOwned(err);
  run.out = out;
  run.err = err;
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

// Every file under `dir` with its size: what a refused update must leave as
// it was.
std::map<std::string, std::uintmax_t> Listing(const std::string& dir) {
  std::map<std::string, std::uintmax_t> files;
  // Directories are listed with size 0, so a change in which folders exist shows too.
  for (const auto& entry : fs::recursive_directory_iterator(dir))
    files[entry.path().string()] = entry.is_regular_file() ? entry.file_size() : 0;
  return files;
}

class ToolchainUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    // A non-empty reason skips the test on machines without the mirror's sources.
    const std::string why =
        ReleaseMirror::Unavailable(ReleaseMirror::SourcesIn(YT_TEST_TOOLS_DIR, YT_RELEASE_MIRROR_CACHE));
    if (!why.empty()) CANNOT_RUN_HERE(why);
    std::string pattern = (fs::temp_directory_path() / "toolchain-update-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    // tools_ sits inside the fresh temporary folder, so TearDown removes that whole folder.
    tools_ = pattern + "/tools";
    fs::create_directories(tools_);
    mirror_ = std::make_unique<ReleaseMirror>(ReleaseMirror::SourcesIn(YT_TEST_TOOLS_DIR, YT_RELEASE_MIRROR_CACHE));
  }
  void TearDown() override {
    // The mirror is stopped before its files go.
    mirror_.reset();
    // tools_ is still empty when SetUp skipped before making the folder.
    if (!tools_.empty()) fs::remove_all(fs::path(tools_).parent_path());
  }

  // Runs the helper against the mirror with the mirror's CA. It uses the mirror's release key
  // unless another key file is given; extra arguments follow.
  ProgramRun Helper(std::vector<std::string> extra, std::string key = "") const {
    std::vector<std::string> argv = {YT_TOOLCHAIN_HELPER, "--tools=" + tools_, "--release-site=" + mirror_->Url(),
                                     "--release-key=" + (key.empty() ? ReleaseMirror::ReleaseKeyFile() : key),
                                     "--ca-file=" + ReleaseMirror::CaFile()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return RunProgram(argv);
  }

  std::string tools_;
  std::unique_ptr<ReleaseMirror> mirror_;
};

TEST_F(ToolchainUpdate, FirstFetchInstallsRunnableYtDlpAndDeno) {
  mirror_->AddYtDlp({kRelease});
  mirror_->AddDeno();
  const std::string deno = ReleaseMirror::DenoVersion();
  const ProgramRun first = Helper({"--deno"});
  const std::string ytDlpDir = tools_ + "/yt-dlp/" + kRelease;
  const std::string denoDir = tools_ + "/deno/" + deno;
  // One stdout line per tool, in the form "<tool> installed <version> <folder>".
  EXPECT_EQ(first.out, "yt-dlp installed " + std::string(kRelease) + " " + ytDlpDir + "\ndeno installed " + deno + " " +
                           denoDir + "\n")
      << first.err;
  EXPECT_EQ(first.exitCode, 0);

  std::vector<std::string> removed;
  const std::vector<ManagedRelease> ytDlp = ScanManagedReleases(tools_, MANAGED_YT_DLP, removed);
  ASSERT_EQ(ytDlp.size(), 1u);
  EXPECT_EQ(ytDlp[0].signedBy, ReleaseMirror::ReleaseKeyFingerprint());
  EXPECT_TRUE(removed.empty());
  // It runs from its compiled files, and running it writes nothing there.
  EXPECT_TRUE(fs::is_directory(ytDlpDir + "/app/yt_dlp/__pycache__"));
  // Snapshot of the release folder, compared after the tool has run.
  const auto before = Listing(ytDlpDir);
  std::vector<std::string> command = ytDlp[0].command;
  command.push_back("--version");
  const ProgramRun version = RunProgram(command);
  EXPECT_EQ(version.out, std::string(kRelease) + "\n") << version.err;
  EXPECT_EQ(Listing(ytDlpDir), before);

  const std::vector<ManagedRelease> denos = ScanManagedReleases(tools_, MANAGED_DENO, removed);
  ASSERT_EQ(denos.size(), 1u);
  const ProgramRun denoVersion = RunProgram({denos[0].command[0], "--version"});
  // rfind at position 0 returning 0 means the output starts with this text.
  EXPECT_EQ(denoVersion.out.rfind("deno " + deno + " ", 0), 0u) << denoVersion.out;
  // No partial folder is left behind after a successful install.
  for (const auto& entry : fs::directory_iterator(tools_ + "/yt-dlp"))
    EXPECT_EQ(entry.path().filename().string().find(".partial"), std::string::npos);

  // Nothing newer: no file is fetched, and nothing changes.
  const std::string logBefore = mirror_->AccessLog();
  const auto installed = Listing(tools_);
  const ProgramRun again =
      Helper({"--deno", "--yt-dlp-newer-than=" + std::string(kRelease), "--deno-newer-than=" + deno});
  EXPECT_EQ(again.out, "yt-dlp current " + std::string(kRelease) + "\ndeno current " + deno + "\n") << again.err;
  EXPECT_EQ(again.exitCode, 0);
  // Only the part of the access log written during this run is searched.
  EXPECT_EQ(mirror_->AccessLog().substr(logBefore.size()).find("/releases/download/"), std::string::npos);
  EXPECT_EQ(Listing(tools_), installed);
}

// The service stops a check when it shuts down: the helper gives up at once
// and leaves nothing behind.
TEST_F(ToolchainUpdate, StoppedFetchLeavesNothingBehind) {
  mirror_->AddYtDlp({kRelease});
  mirror_->StallDownload(kYtDlp, kRelease, "yt-dlp");
  // Started asynchronously so the test can signal the helper mid-download. With
  // G_SPAWN_DO_NOT_REAP_CHILD, the waitpid calls below collect its status.
  const std::vector<std::string> argv = {YT_TOOLCHAIN_HELPER, "--tools=" + tools_, "--release-site=" + mirror_->Url(),
                                         "--release-key=" + ReleaseMirror::ReleaseKeyFile(),
                                         "--ca-file=" + ReleaseMirror::CaFile()};
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  GPid pid = 0;
  GError* rawError = nullptr;
  ASSERT_TRUE(
      g_spawn_async(nullptr, args.data(), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid, &rawError));
  // The helper names its partial folder after its own process ID.
  const std::string partial = tools_ + "/yt-dlp/." + kRelease + ".partial-" + std::to_string(pid);
  // The download file appearing shows the transfer has begun before the stop is sent.
  const bool downloading = WaitFor([&] { return fs::exists(partial + "/yt-dlp.download"); }, std::chrono::seconds(20));
  ::kill(pid, SIGTERM);
  int status = 0;
  // Polls with WNOHANG for up to 10 seconds and then falls back to SIGKILL and a blocking wait.
  const bool ended = WaitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, std::chrono::seconds(10));
  if (!ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  ASSERT_TRUE(downloading);
  ASSERT_TRUE(ended);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
  EXPECT_FALSE(fs::exists(partial));
  // Not even the tool's folder is made when the only install is stopped.
  EXPECT_FALSE(fs::exists(tools_ + "/yt-dlp"));
}

// Certificates are always checked: without --ca-file the mirror's
// certificate, from a CA the system does not know, is refused.
TEST_F(ToolchainUpdate, MirrorOfAnUnknownCaIsRefused) {
  mirror_->AddYtDlp({kRelease});
  // The arguments Helper would pass, minus --ca-file.
  const ProgramRun run = RunProgram({YT_TOOLCHAIN_HELPER, "--tools=" + tools_, "--release-site=" + mirror_->Url(),
                                     "--release-key=" + ReleaseMirror::ReleaseKeyFile()});
  EXPECT_EQ(run.out.rfind("yt-dlp refused " + mirror_->Url() + "/yt-dlp/yt-dlp/releases/latest: SSL certificate", 0),
            0u)
      << run.out << run.err;
  EXPECT_EQ(run.exitCode, 1);
  // A refusal before any download creates nothing under tools_.
  EXPECT_TRUE(fs::is_empty(tools_));
}

// One refusal scenario: setUp prepares the mirror, expectedLine gives text stdout must contain,
// extraArgs are added to the helper's arguments, and committedKey picks the key file.
struct RefusalCase {
  RefusalCase(const char* name, std::function<void(ReleaseMirror&)> setUp,
              std::function<std::string(const ReleaseMirror&)> expectedLine, std::vector<std::string> extraArgs = {},
              bool committedKey = false)
      : name(name),
        setUp(std::move(setUp)),
        expectedLine(std::move(expectedLine)),
        extraArgs(std::move(extraArgs)),
        committedKey(committedKey) {}
  const char* name;
  std::function<void(ReleaseMirror&)> setUp;
  std::function<std::string(const ReleaseMirror&)> expectedLine;
  std::vector<std::string> extraArgs;
  bool committedKey;  // run with the real yt-dlp key instead of the mirror's
};

// The case's name, instead of its bytes, in test names and messages.
void PrintTo(const RefusalCase& refusal, std::ostream* out) { *out << refusal.name; }

// Combines the update fixture with a RefusalCase parameter.
class ToolchainRefusal : public ToolchainUpdate, public ::testing::WithParamInterface<RefusalCase> {};

// The release file's URL at the mirror's port under the /asset/ path, with the scheme and host
// chosen by the redirect cases.
std::string AssetUrl(const ReleaseMirror& mirror, const std::string& scheme, const std::string& host) {
  return scheme + "://" + host + ":" + std::to_string(mirror.Port()) + "/asset/" + kYtDlp + "/releases/download/" +
         kRelease + "/yt-dlp";
}

// Installs a marked release at kInUse, runs the scenario, and checks that the helper exits 1,
// prints the expected refusal, and leaves every file under tools_ as it was.
TEST_P(ToolchainRefusal, LeavesToolsAsTheyWereAndSaysWhy) {
  // A release in use, as an earlier update left it.
  const std::string inUse = tools_ + "/yt-dlp/" + kInUse;
  fs::create_directories(inUse);
  std::ofstream(inUse + "/yt-dlp") << "the release in use";
  ManagedRelease release{"yt-dlp", kInUse, inUse, {}, "", "", 1797000000};
  std::string error;
  ASSERT_TRUE(FileSha256(inUse + "/yt-dlp", release.sha256, error));
  ASSERT_TRUE(WriteManagedMarker(release, error)) << error;
  const auto before = Listing(tools_);

  GetParam().setUp(*mirror_);
  // --stall-timeout=2 keeps the stalled-mirror case short.
  std::vector<std::string> args = {"--yt-dlp-newer-than=" + std::string(kInUse), "--stall-timeout=2"};
  args.insert(args.end(), GetParam().extraArgs.begin(), GetParam().extraArgs.end());
  // An empty key lets Helper use the mirror's own key.
  const ProgramRun run = Helper(args, GetParam().committedKey ? YT_COMMITTED_RELEASE_KEY : "");
  // Keeps the helper's stdout in the test report even when the test passes.
  RecordProperty("helper_stdout", run.out);
  // A substring match, so cases whose message ends in variable detail expect only its fixed start.
  EXPECT_NE(run.out.find(GetParam().expectedLine(*mirror_)), std::string::npos)
      << "stdout: " << run.out << "stderr: " << run.err;
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(Listing(tools_), before);
}

// Makes each lambda return std::string, the same type as the lambdas that concatenate.
std::string Line(const std::string& text) { return text; }

const RefusalCase kRefusals[] = {
    {"TamperedFile",
     [](ReleaseMirror& m) {
       m.AddYtDlp({kRelease});
       m.Tamper(kYtDlp, kRelease, "yt-dlp");
     },
     [](const ReleaseMirror&) { return Line("yt-dlp refused SHA-256 of yt-dlp does not match SHA2-256SUMS\n"); }},
    {"ListSignedByAnotherKey",
     [](ReleaseMirror& m) {
       // The checksum list is signed by a key other than the one the helper is given.
       m.AddYtDlp({kRelease, "", ReleaseMirror::Signer::Other});
     },
     [](const ReleaseMirror&) {
       return "yt-dlp refused signature by unknown key " + KeyIdOf(ReleaseMirror::OtherKeyFingerprint()) +
              ": update the package\n";
     }},
    {"UnsignedList",
     [](ReleaseMirror& m) {
       m.AddYtDlp({kRelease, "", ReleaseMirror::Signer::None});
     },
     [](const ReleaseMirror&) { return Line("yt-dlp refused download of SHA2-256SUMS.sig failed: HTTP 404\n"); }},
    {"ListWithoutTheFilesLine",
     [](ReleaseMirror& m) {
       // The fourth field leaves the list without a line for the release file.
       m.AddYtDlp({kRelease, "", ReleaseMirror::Signer::Release, false});
     },
     [](const ReleaseMirror&) { return Line("yt-dlp refused SHA2-256SUMS has no line for yt-dlp\n"); }},
    {"OlderThanInUse", [](ReleaseMirror& m) { m.SetLatest(kYtDlp, "2025.01.01"); },
     [](const ReleaseMirror&) { return Line("yt-dlp refused 2025.01.01 is older than 2026.12.06 in use\n"); }},
    {"FileOfAnotherVersion",
     [](ReleaseMirror& m) {
       // The release file reports a version other than the one the mirror publishes.
       m.AddYtDlp({kRelease, "2098.12.31"});
     },
     [](const ReleaseMirror&) {
       return Line("yt-dlp refused the release file answers --version with \"2098.12.31\", not 2099.01.01\n");
     }},
    {"TruncatedDownload",
     [](ReleaseMirror& m) {
       m.AddYtDlp({kRelease});
       m.TruncateDownload(kYtDlp, kRelease, "yt-dlp");
     },
     [](const ReleaseMirror&) { return Line("yt-dlp refused download of yt-dlp transfer closed with "); }},
    {"FileNotFound",
     [](ReleaseMirror& m) {
       m.AddYtDlp({kRelease});
       m.Remove(kYtDlp, kRelease, "yt-dlp");
     },
     [](const ReleaseMirror&) { return Line("yt-dlp refused download of yt-dlp failed: HTTP 404\n"); }},
    {"StalledMirror",
     [](ReleaseMirror& m) {
       m.AddYtDlp({kRelease});
       m.StallDownload(kYtDlp, kRelease, "yt-dlp");
     },
     [](const ReleaseMirror&) { return Line("yt-dlp refused download of yt-dlp stalled"); }},
    {"RedirectToHttp",
     [](ReleaseMirror& m) {
       m.AddYtDlp({kRelease});
       m.RedirectDownload(kYtDlp, kRelease, "yt-dlp", AssetUrl(m, "http", "127.0.0.1"));
     },
     [](const ReleaseMirror&) { return Line("yt-dlp refused download of yt-dlp: redirect to http refused\n"); }},
    {"RedirectToForeignHost",
     [](ReleaseMirror& m) {
       m.AddYtDlp({kRelease});
       m.RedirectDownload(kYtDlp, kRelease, "yt-dlp", AssetUrl(m, "https", "localhost"));
     },
     [](const ReleaseMirror&) { return Line("yt-dlp refused download of yt-dlp: redirect to localhost refused\n"); }},
    {"OversizedList",
     [](ReleaseMirror& m) {
       m.AddYtDlp({kRelease});
       // 70000 extra bytes push the list past the helper's 65536-byte limit.
       std::ofstream(m.FilePath(kYtDlp, kRelease, "SHA2-256SUMS"), std::ios::app) << std::string(70000, '#');
     },
     [](const ReleaseMirror&) { return Line("yt-dlp refused download of SHA2-256SUMS larger than 65536 bytes\n"); }},
    {"RedirectLoop",
     [](ReleaseMirror& m) {
       m.AddYtDlp({kRelease});
       // The release file redirects to its own URL, so the helper hits its redirect limit.
       m.RedirectDownload(kYtDlp, kRelease, "yt-dlp",
                          m.Url() + "/" + kYtDlp + "/releases/download/" + kRelease + "/yt-dlp");
     },
     [](const ReleaseMirror&) { return Line("yt-dlp refused download of yt-dlp: more than 5 redirects\n"); }},
    {"DenoOlderThanTheSolverNeeds",
     [](ReleaseMirror& m) {
       // yt-dlp is already current, so only the deno check can produce the refusal.
       m.SetLatest(kYtDlp, kInUse);
       m.SetLatest(ReleaseMirror::kDenoProject, "v2.2.9");
     },
     [](const ReleaseMirror&) { return Line("yt-dlp current 2026.12.06\ndeno refused 2.2.9 is older than 2.3.0\n"); },
     {"--deno"}},
    {"DenoWithBadChecksum",
     [](ReleaseMirror& m) {
       m.SetLatest(kYtDlp, kInUse);
       // false makes the mirror's deno checksum file disagree with the archive.
       m.AddDeno(false);
     },
     [](const ReleaseMirror&) {
       return Line(
           "yt-dlp current 2026.12.06\ndeno refused SHA-256 of deno-x86_64-unknown-linux-gnu.zip does not match "
           "deno-x86_64-unknown-linux-gnu.zip.sha256sum\n");
     },
     {"--deno"}},
    // Without --release-key pointing at the mirror's key, the pinned key
    // decides: a list the throwaway key signed is refused.
    {"ThrowawayKeyAgainstThePinnedKey",
     [](ReleaseMirror& m) { m.AddYtDlp({kRelease}); },
     [](const ReleaseMirror&) {
       // The helper is given the committed key, so the mirror's own signing key counts as unknown.
       return "yt-dlp refused signature by unknown key " + KeyIdOf(ReleaseMirror::ReleaseKeyFingerprint()) +
              ": update the package\n";
     },
     {},
     true},
};

// Names each instance after its case rather than its index.
INSTANTIATE_TEST_SUITE_P(Cases, ToolchainRefusal, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

}  // namespace
