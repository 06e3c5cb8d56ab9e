/*
 * Tests for scanning managed release folders. The fixture makes a temporary tools folder and
 * installs releases as kept file plus marker through FileSha256 and WriteManagedMarker. The tests
 * then check which releases ScanManagedReleases keeps, their order, which folders it deletes and
 * reports in removed, and what KeptFileCheck::kTrustMarker skips. The last test covers version
 * comparison and validation.
 */
#include "service/toolchain/managed_release.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

class ManagedReleaseScan : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "managed-release-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    tools_ = pattern;
  }
  void TearDown() override { fs::remove_all(tools_); }

  // A release folder as the helper leaves it: the kept file, and a marker
  // with its hash.
  std::string Install(const std::string& tool, const std::string& version, const std::string& content) {
    const std::string dir = tools_ + "/" + tool + "/" + version;
    fs::create_directories(dir);
    // The kept file's name comes from ManagedKeptFile, so the fixture puts it where the scan will
    // look for it.
    std::ofstream(dir + "/" + std::string(ManagedKeptFile(tool))) << content;
    ManagedRelease release;
    release.tool = tool;
    release.version = version;
    release.dir = dir;
    std::string error;
    EXPECT_TRUE(FileSha256(dir + "/" + std::string(ManagedKeptFile(tool)), release.sha256, error)) << error;
    // Fixed marker values that the first test expects to read back unchanged from the scan.
    release.signedBy = "AC0CBBE6848D6A873464AF4E57CF65933B5A7581";
    release.verifiedAt = 1797000000;
    EXPECT_TRUE(WriteManagedMarker(release, error)) << error;
    return dir;
  }

  std::string tools_;
};

TEST_F(ManagedReleaseScan, KeepsVerifiedReleasesNewestFirst) {
  Install("yt-dlp", "2025.11.12", "a");
  Install("yt-dlp", "2026.12.06.1", "b");
  Install("yt-dlp", "2026.12.06", "c");
  Install("yt-dlp", "2026.2.10", "d");  // not a yt-dlp version: never made by the helper
  std::vector<std::string> removed;
  const std::vector<ManagedRelease> releases = ScanManagedReleases(tools_, MANAGED_YT_DLP, removed);
  ASSERT_EQ(releases.size(), 3u);
  EXPECT_EQ(releases[0].version, "2026.12.06.1");
  EXPECT_EQ(releases[1].version, "2026.12.06");
  EXPECT_EQ(releases[2].version, "2025.11.12");
  EXPECT_EQ(releases[0].command, ManagedYtDlpCommand(tools_ + "/yt-dlp/2026.12.06.1"));
  EXPECT_EQ(releases[0].signedBy, "AC0CBBE6848D6A873464AF4E57CF65933B5A7581");
  EXPECT_EQ(releases[0].verifiedAt, 1797000000);
  // Only the folder with an invalid version name is removed and reported.
  EXPECT_EQ(removed.size(), 1u);
  EXPECT_FALSE(fs::exists(tools_ + "/yt-dlp/2026.2.10"));
}

TEST_F(ManagedReleaseScan, RemovesWhatCannotBeTrusted) {
  const std::string good = Install("deno", "2.9.6", "deno binary");
  const std::string altered = Install("deno", "2.10.0", "deno binary");
  // Appending bytes leaves the marker's hash out of date for the kept file.
  std::ofstream(altered + "/deno", std::ios::app) << "patched";
  const std::string unmarked = tools_ + "/deno/2.11.0";
  fs::create_directories(unmarked);
  std::ofstream(unmarked + "/deno") << "deno binary";
  const std::string damaged = Install("deno", "2.12.0", "deno binary");
  // A marker cut off mid-field, which the scan must reject.
  std::ofstream(damaged + "/VERIFIED", std::ios::trunc) << "version=2.12.0\nsha256";
  // A partial folder whose helper is gone, and one whose helper still runs.
  const pid_t gone = ::fork();
  // The child exits at once and is reaped, so its process ID names a process that has ended.
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  const std::string leftOver = tools_ + "/deno/.2.13.0.partial-" + std::to_string(gone);
  fs::create_directories(leftOver);
  // The test's parent process is running, so this folder counts as still being filled and must
  // survive the scan.
  const std::string filling = tools_ + "/deno/.2.13.0.partial-" + std::to_string(::getppid());
  fs::create_directories(filling);

  std::vector<std::string> removed;
  const std::vector<ManagedRelease> releases = ScanManagedReleases(tools_, MANAGED_DENO, removed);
  ASSERT_EQ(releases.size(), 1u);
  EXPECT_EQ(releases[0].dir, good);
  EXPECT_EQ(releases[0].command, std::vector<std::string>{good + "/deno"});
  for (const std::string& gone : {altered, unmarked, damaged, leftOver}) EXPECT_FALSE(fs::exists(gone)) << gone;
  EXPECT_TRUE(fs::exists(filling));
  // Four removals: altered, unmarked, damaged and leftOver.
  EXPECT_EQ(removed.size(), 4u);
  // Bytes of what is left: the good release and the folder being filled.
  EXPECT_EQ(ManagedToolsBytes(tools_), fs::file_size(good + "/deno") + fs::file_size(good + "/VERIFIED"));
}

// Right after the helper installed a release, the loop takes its marker's
// word: only the scan at start hashes the kept files again.
TEST_F(ManagedReleaseScan, TrustingTheMarkerSkipsOnlyTheHash) {
  const std::string altered = Install("deno", "2.10.0", "deno binary");
  std::ofstream(altered + "/deno", std::ios::app) << "patched";
  const std::string damaged = Install("deno", "2.12.0", "deno binary");
  std::ofstream(damaged + "/VERIFIED", std::ios::trunc) << "version=2.12.0\nsha256";
  std::vector<std::string> removed;
  // With kTrustMarker the altered kept file passes because it is not hashed again, but the broken
  // marker is still rejected.
  std::vector<ManagedRelease> releases =
      ScanManagedReleases(tools_, MANAGED_DENO, removed, KeptFileCheck::kTrustMarker);
  ASSERT_EQ(releases.size(), 1u);
  EXPECT_EQ(releases[0].dir, altered);
  EXPECT_FALSE(fs::exists(damaged));
  // The default check hashes again, so the altered release is found out and deleted.
  releases = ScanManagedReleases(tools_, MANAGED_DENO, removed);
  EXPECT_TRUE(releases.empty());
  EXPECT_FALSE(fs::exists(altered));
}

TEST(ManagedVersions, CompareNumerically) {
  // Fields compare as numbers, not text: 9 < 10. A release with an extra field sorts after the
  // same date without it.
  EXPECT_LT(CompareManagedVersions("2.9.6", "2.10.0"), 0);
  EXPECT_GT(CompareManagedVersions("2026.12.06.1", "2026.12.06"), 0);
  EXPECT_EQ(CompareManagedVersions("2026.12.06", "2026.12.06"), 0);
  EXPECT_TRUE(IsManagedVersion(MANAGED_YT_DLP, "2026.12.06.1"));
  EXPECT_FALSE(IsManagedVersion(MANAGED_YT_DLP, "2026.12.06-rc"));
  // Anything but the tool's version form is rejected, including a path that would leave the tools
  // folder.
  EXPECT_FALSE(IsManagedVersion(MANAGED_YT_DLP, "../../x"));
  EXPECT_FALSE(IsManagedVersion(MANAGED_DENO, "v2.9.6"));
}

}  // namespace
