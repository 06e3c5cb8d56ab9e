#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The tools the service keeps itself, under TOOLS/<tool>/<version>/ in its
// cache folder (TOOLS is CACHE/tools). A release folder counts only once its
// marker, VERIFIED, is there: it is written last, after every check passed.
//
//   TOOLS/yt-dlp/2026.12.06/yt-dlp      the release file as verified
//   TOOLS/yt-dlp/2026.12.06/app/        that file unpacked and compiled
//   TOOLS/yt-dlp/2026.12.06/VERIFIED
//   TOOLS/deno/2.9.6/deno               the runtime, unpacked from its zip
//   TOOLS/deno/2.9.6/VERIFIED
//   TOOLS/deno-dir/                     DENO_DIR of every job
//   TOOLS/last-check                    the time and result of the last update check
//
// A folder being filled is TOOLS/<tool>/.<version>.partial-<pid> until it is
// renamed into place.

inline constexpr std::string_view MANAGED_YT_DLP = "yt-dlp";
inline constexpr std::string_view MANAGED_DENO = "deno";
// The interpreter a managed yt-dlp runs with: Debian's own, never whatever
// "env python3" finds first.
inline constexpr std::string_view SYSTEM_PYTHON = "/usr/bin/python3";

struct ManagedRelease {
  std::string tool;     // MANAGED_YT_DLP or MANAGED_DENO
  std::string version;  // "2026.12.06", "2.9.6"
  std::string dir;      // TOOLS/<tool>/<version>
  // How a job runs it: {"/usr/bin/python3", ..., dir + "/app"} or {dir + "/deno"}.
  std::vector<std::string> command;
  std::string sha256;           // of the kept file (the release file; deno's binary), as recorded
  std::string signedBy;         // yt-dlp: the fingerprint of the key that signed the list; deno: empty
  std::int64_t verifiedAt = 0;  // seconds since the epoch
};

// The command that runs a managed yt-dlp unpacked in `dir`/app.
std::vector<std::string> ManagedYtDlpCommand(const std::string& releaseDir);

// Whether a scan hashes each kept file again (deno's takes about 0.4 s) or
// takes the marker's word for it, as it may right after the update helper
// verified the release and wrote that marker.
enum class KeptFileCheck { kRehash, kTrustMarker };

// The verified releases of `tool` under `toolsDir`, newest version first.
// Removes what cannot be trusted as it goes: partial folders, folders
// without a marker or with a damaged one, and (with kRehash) releases whose
// kept file no longer matches its recorded hash. One line per removal goes
// to `removed`.
std::vector<ManagedRelease> ScanManagedReleases(const std::string& toolsDir, std::string_view tool,
                                                std::vector<std::string>& removed,
                                                KeptFileCheck check = KeptFileCheck::kRehash);

// Deletes a release folder (for releases no longer in use).
void RemoveManagedRelease(const ManagedRelease& release);

// Bytes under `toolsDir`, the kept tools and deno's cache together.
std::uint64_t ManagedToolsBytes(const std::string& toolsDir);

// What the update helper and the scan share.

// "YYYY.MM.DD" or "YYYY.MM.DD.N" for yt-dlp, "X.Y.Z" for deno.
bool IsManagedVersion(std::string_view tool, std::string_view version);
// Numeric, part by part: negative when a < b, 0 when equal, positive when a > b.
int CompareManagedVersions(std::string_view a, std::string_view b);
// The file a release folder keeps and the marker's hash covers: "yt-dlp" or "deno".
std::string_view ManagedKeptFile(std::string_view tool);
// The SHA-256 of a file as 64 lower-case hex digits.
bool FileSha256(const std::string& path, std::string& hex, std::string& error);
// Writes `release.dir`/VERIFIED (tool, version, sha256, signed-by,
// verified-at) under a temporary name, syncs it and renames it into place.
bool WriteManagedMarker(const ManagedRelease& release, std::string& error);
