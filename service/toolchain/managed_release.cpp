/*
 * Keeps the catalogue of tools the service maintains itself. A release folder counts only when its
 * VERIFIED marker, a file of key=value lines, names the folder's tool and version, a SHA-256, a
 * signer and a verification time. WriteManagedMarker writes that marker atomically.
 * ScanManagedReleases walks one tool's folder, keeps each folder ReadRelease accepts, skips
 * folders still being filled by a live process and deletes the rest. IsManagedVersion checks
 * version strings and CompareManagedVersions orders them; the scan uses both. RemoveManagedRelease
 * and ManagedToolsBytes handle deletion and the disk usage of the tools folder.
 */
#include "service/toolchain/managed_release.h"

#include <fcntl.h>
#include <glib.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

#include "glib/glib_handles.h"

namespace fs = std::filesystem;

namespace {

// kPartial is matched anywhere in an entry name; such a folder is one still being filled.
constexpr std::string_view kMarker = "VERIFIED";
constexpr std::string_view kPartial = ".partial-";

// FilePtr closes through fclose and FdClose through close, the latter only for a valid descriptor,
// so every early return releases what was opened.
struct FileClose {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileClose>;

struct FdClose {
  int fd = -1;
  ~FdClose() {
    if (fd >= 0) ::close(fd);
  }
};

// Each separator splits, so "2.9.6" gives three parts, "2.9." gives "2", "9" and "", and an empty
// text gives one empty part. The views point into the caller's text, which must outlive them.
std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  while (true) {
    const std::size_t at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

// The length bounds let callers demand fixed widths, such as a four-digit year.
bool AllDigits(std::string_view part, std::size_t minSize, std::size_t maxSize) {
  return part.size() >= minSize && part.size() <= maxSize &&
         std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Only lower-case hex passes, the form FileSha256 produces, so a marker holding upper-case digits
// counts as damaged.
bool IsSha256(std::string_view hex) {
  return hex.size() == 64 &&
         std::all_of(hex.begin(), hex.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The marker's key=value lines; false when a line has no '='.
bool ReadMarker(const std::string& path, std::map<std::string, std::string>& fields) {
  // A missing or unreadable file gives false. Blank lines are skipped, and a repeated key keeps
  // its last value.
  std::ifstream file(path);
  if (!file) return false;
  std::string line;
  while (std::getline(file, line)) {
    if (line.empty()) continue;
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) return false;
    fields[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return true;
}

// The PID of a ".VERSION.partial-PID" folder while that process lives: its
// helper is still filling the folder.
bool PartialOfLiveProcess(std::string_view name) {
  // Callers pass only names containing kPartial, so `at` is a real position; ".2.9.6.partial-4321"
  // yields 4321. Signal 0 tests for the process without sending anything, and EPERM means it
  // exists under another user. This process's own PID is not counted as live, so such a folder is
  // removed.
  const std::size_t at = name.rfind(kPartial);
  const std::string_view digits = name.substr(at + kPartial.size());
  if (!AllDigits(digits, 1, 10)) return false;
  long pid = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  return pid > 0 && pid != ::getpid() && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

// The release in `dir` as its marker records it, when the marker is whole
// and (with kRehash) the kept file still has the recorded hash; `why` says
// what is wrong otherwise.
bool ReadRelease(const fs::path& dir, std::string_view tool, KeptFileCheck check, ManagedRelease& release,
                 std::string& why) {
  const std::string version = dir.filename().string();
  // The comma expression stores the reason and then returns false.
  if (!IsManagedVersion(tool, version)) return why = "not a version folder", false;
  std::map<std::string, std::string> fields;
  if (!ReadMarker((dir / kMarker).string(), fields)) return why = "no marker", false;
  // operator[] inserts an empty value for a missing key, so a marker lacking tool, version or
  // sha256 fails here. The version must equal the folder name, so a renamed folder is rejected.
  if (fields["tool"] != tool || fields["version"] != version || !IsSha256(fields["sha256"]))
    return why = "damaged marker", false;
  std::int64_t verifiedAt = 0;
  const std::string& at = fields["verified-at"];
  // An empty or non-numeric verified-at counts as damaged.
  if (std::from_chars(at.data(), at.data() + at.size(), verifiedAt).ec != std::errc())
    return why = "damaged marker", false;
  const std::string& hash = fields["sha256"];
  // Hashing is the costly part of a scan; kTrustMarker skips it.
  if (check == KeptFileCheck::kRehash) {
    std::string actual;
    std::string error;
    if (!FileSha256((dir / ManagedKeptFile(tool)).string(), actual, error)) return why = error, false;
    if (actual != hash) return why = "its file no longer matches the recorded SHA-256", false;
  }
  release.tool = std::string(tool);
  release.version = version;
  release.dir = dir.string();
  // yt-dlp runs through the system Python on its app folder; deno runs the binary kept in the
  // folder.
  release.command = tool == MANAGED_YT_DLP ? ManagedYtDlpCommand(release.dir)
                                           : std::vector<std::string>{release.dir + "/" + std::string(MANAGED_DENO)};
  release.sha256 = hash;
  release.signedBy = fields["signed-by"];
  release.verifiedAt = verifiedAt;
  return true;
}

}  // namespace

std::vector<std::string> ManagedYtDlpCommand(const std::string& releaseDir) {
  // -I: no PYTHON* variables, no user site folder, no current folder on the
  // path. It does not imply -B, so the .pyc files compiled at install are
  // read (the folder is never written to at run time).
  return {std::string(SYSTEM_PYTHON), "-I", releaseDir + "/app"};
}

bool IsManagedVersion(std::string_view tool, std::string_view version) {
  const std::vector<std::string_view> parts = Split(version, '.');
  // yt-dlp needs a four-digit year, a two-digit month and day, and optionally a fourth part of one
  // to six digits. "2025.11.12" and "2025.11.12.1" pass; "2025.1.12" fails. Deno needs three parts
  // of one to six digits. Any other tool gives false.
  if (tool == MANAGED_YT_DLP)
    return (parts.size() == 3 || parts.size() == 4) && AllDigits(parts[0], 4, 4) && AllDigits(parts[1], 2, 2) &&
           AllDigits(parts[2], 2, 2) && (parts.size() == 3 || AllDigits(parts[3], 1, 6));
  if (tool == MANAGED_DENO)
    return parts.size() == 3 && std::all_of(parts.begin(), parts.end(), [](auto p) { return AllDigits(p, 1, 6); });
  return false;
}

int CompareManagedVersions(std::string_view a, std::string_view b) {
  const std::vector<std::string_view> left = Split(a, '.');
  const std::vector<std::string_view> right = Split(b, '.');
  // A missing part counts as 0, so "2025.11.12" ranks below "2025.11.12.1". The parts compare as
  // numbers, so "1.10.0" ranks above "1.9.0".
  for (std::size_t i = 0; i < std::max(left.size(), right.size()); ++i) {
    unsigned long x = 0;
    unsigned long y = 0;
    if (i < left.size()) std::from_chars(left[i].data(), left[i].data() + left[i].size(), x);
    if (i < right.size()) std::from_chars(right[i].data(), right[i].data() + right[i].size(), y);
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

// Any tool other than deno maps to the yt-dlp file name.
std::string_view ManagedKeptFile(std::string_view tool) { return tool == MANAGED_DENO ? MANAGED_DENO : MANAGED_YT_DLP; }

bool FileSha256(const std::string& path, std::string& hex, std::string& error) {
  // The "e" in the mode is glibc's close-on-exec flag.
  const FilePtr file(std::fopen(path.c_str(), "rbe"));
  if (!file) {
    error = "cannot read " + path;
    return false;
  }
  const GChecksumPtr sha(g_checksum_new(G_CHECKSUM_SHA256));
  std::vector<guchar> buffer(1 << 16);
  std::size_t got = 0;
  // Reading 64 KiB at a time keeps memory fixed for large files. fread returns 0 both at the end
  // and on an error, so ferror afterwards tells the two apart.
  while ((got = std::fread(buffer.data(), 1, buffer.size(), file.get())) > 0)
    g_checksum_update(sha.get(), buffer.data(), got);
  if (std::ferror(file.get())) {
    error = "cannot read " + path;
    return false;
  }
  hex = g_checksum_get_string(sha.get());
  return true;
}

bool WriteManagedMarker(const ManagedRelease& release, std::string& error) {
  const std::string text = "tool=" + release.tool + "\nversion=" + release.version + "\nsha256=" + release.sha256 +
                           "\nsigned-by=" + release.signedBy + "\nverified-at=" + std::to_string(release.verifiedAt) +
                           "\n";
  const std::string path = release.dir + "/" + std::string(kMarker);
  const std::string temporary = path + ".tmp";
  // The marker goes to VERIFIED.tmp first and is renamed over the real name in one step, so a
  // reader never sees it half-written.
  FdClose fd{::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)};
  // A short write, a failed fsync or a failed close each count as failure. The fsync puts the
  // content on disk before the name points at it.
  bool ok = fd.fd >= 0 && ::write(fd.fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
            ::fsync(fd.fd) == 0;
  ok = ok && ::close(fd.fd) == 0;
  // The descriptor is closed by hand to check close's result, then cleared so the FdClose
  // destructor does not close it again.
  fd.fd = -1;
  ok = ok && ::rename(temporary.c_str(), path.c_str()) == 0;
  // On any failure the temporary file is unlinked, so no VERIFIED.tmp is left behind.
  if (!ok) {
    error = "cannot write " + path + ": " + g_strerror(errno);
    ::unlink(temporary.c_str());
    return false;
  }
  // The rename itself lasts once the folder is synced.
  FdClose folder{::open(release.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  // Failing to open or sync the folder is ignored, since the marker is already in place.
  if (folder.fd >= 0) ::fsync(folder.fd);
  return true;
}

std::vector<ManagedRelease> ScanManagedReleases(const std::string& toolsDir, std::string_view tool,
                                                std::vector<std::string>& removed, KeptFileCheck check) {
  std::vector<ManagedRelease> releases;
  const fs::path root = fs::path(toolsDir) / tool;
  std::error_code ec;
  std::vector<fs::path> entries;
  // Entries are gathered first and removed only afterwards, so the folder does not change while it
  // is iterated. A missing or unreadable root sets ec, yields no entries and so an empty result.
  for (const fs::directory_entry& entry : fs::directory_iterator(root, ec)) entries.push_back(entry.path());
  for (const fs::path& path : entries) {
    const std::string name = path.filename().string();
    std::string why;
    ManagedRelease release;
    if (name.find(kPartial) != std::string::npos) {
      // A folder still being filled by a live process is left alone and not reported.
      if (PartialOfLiveProcess(name)) continue;
      why = "left half-made";
    } else if (ReadRelease(path, tool, check, release, why)) {
      releases.push_back(std::move(release));
      continue;
    }
    std::error_code removeError;
    // remove_all also takes plain files, so any stray entry that is not a valid release goes too.
    // A failure to remove is added to the report line and does not stop the scan.
    fs::remove_all(path, removeError);
    removed.push_back("removed " + path.string() + " (" + why + ")" +
                      (removeError ? ": " + removeError.message() : std::string()));
  }
  // Descending order puts the newest first: 2025.12.01, then 2025.11.12.1, then 2025.11.12.
  std::sort(releases.begin(), releases.end(), [](const ManagedRelease& a, const ManagedRelease& b) {
    return CompareManagedVersions(a.version, b.version) > 0;
  });
  return releases;
}

void RemoveManagedRelease(const ManagedRelease& release) {
  // The marker goes first, so that a removal cut short leaves a folder the
  // next scan removes rather than a release that looks whole.
  std::error_code ec;
  fs::remove(fs::path(release.dir) / kMarker, ec);
  fs::remove_all(release.dir, ec);
}

std::uint64_t ManagedToolsBytes(const std::string& toolsDir) {
  std::uint64_t bytes = 0;
  std::error_code ec;
  // is_regular_file follows links, so the is_symlink test keeps a linked file out of the total.
  // Unreadable folders are passed over; any other iteration error ends the walk with the bytes
  // counted so far.
  for (auto it = fs::recursive_directory_iterator(toolsDir, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code sizeError;
    if (it->is_regular_file(sizeError) && !it->is_symlink(sizeError)) {
      const std::uintmax_t size = it->file_size(sizeError);
      if (!sizeError) bytes += size;
    }
  }
  return bytes;
}
