// yt-toolchain-update: fetches and verifies the yt-dlp (and deno) the
// service keeps. The service runs it as a child and reads one line per tool
// from its stdout:
//
//   yt-dlp installed VERSION DIR | yt-dlp current VERSION | yt-dlp refused REASON
//   deno installed VERSION DIR   | deno current VERSION   | deno refused REASON
//
// Exit code 0 when nothing was refused, 1 otherwise, 2 for a bad command
// line. Details go to stderr. Nothing downloaded runs before every check
// has passed; whatever fails leaves only what was there before.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "service/toolchain/managed_release.h"
#include "service/toolchain/openpgp_key.h"
#include "service/toolchain/release_download.h"

// The process environment, which RunChild copies into each child's environment before adding its
// extra entries.
extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kYtDlpProject = "yt-dlp/yt-dlp";
constexpr std::string_view kDenoProject = "denoland/deno";
constexpr std::string_view kSums = "SHA2-256SUMS";
constexpr std::string_view kSumsSignature = "SHA2-256SUMS.sig";
constexpr std::string_view kDenoZip = "deno-x86_64-unknown-linux-gnu.zip";
// A deno release whose version compares below this is refused before anything is downloaded.
constexpr std::string_view kMinimumDeno = "2.3.0";
// gpgv is named by absolute path because RunChild passes argv[0] straight to execve, with no PATH
// search.
constexpr const char* kGpgv = "/usr/bin/gpgv";

// Byte and second limits handed to site.Download for each file. The two lists get 64 KiB and 120
// s, the yt-dlp file 64 MiB and 900 s, and deno's zip 256 MiB and 1800 s.
constexpr std::uint64_t kListBytes = 64 * 1024;
constexpr std::uint64_t kYtDlpBytes = 64 * 1024 * 1024;
constexpr std::uint64_t kDenoZipBytes = 256 * 1024 * 1024;
constexpr long kListSeconds = 120;
constexpr long kYtDlpSeconds = 900;
constexpr long kDenoZipSeconds = 1800;

// Settings parsed by main. An empty ytDlpNewerThan or denoNewerThan means nothing is in use, so
// any acceptable release may be installed.
struct Options {
  std::string tools;
  std::string site;
  std::string releaseKey;
  std::string caFile;
  std::string ytDlpNewerThan;
  bool ytDlp = true;  // false: the service runs a yt-dlp it was given
  bool deno = false;
  std::string denoNewerThan;
  // Handed to ReleaseSite. main accepts only 1 to 3600.
  long stallSeconds = 30;
};

void Log(const std::string& line) { std::cerr << "yt-toolchain-update: " << line << std::endl; }

// The handler only marks the site as cancelled. RunChild checks ReleaseSite::Cancelled() on every
// pass of its loop and kills its child when the mark is set.
void OnSignal(int) { ReleaseSite::Cancel(); }

// A missing or unreadable file yields empty text. LoadReleaseKey treats that as a failure, and
// ListedSha256 then finds no line.
std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// Truncates any existing file. It returns false when opening or writing failed, since the flushed
// stream's state carries either failure.
bool WriteFile(const std::string& path, std::string_view bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(file.flush());
}

// Keeps the text up to the first newline and trims trailing carriage returns and spaces, so
// "2025.01.15\r\n..." gives "2025.01.15".
std::string FirstLine(std::string_view text) {
  std::string line(text.substr(0, text.find('\n')));
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  return line;
}

// exitCode stays -1 unless the child ran to its end. Each stream is kept to about 1 MiB.
struct ChildResult {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Runs `argv` (a full path, no shell) with `extraEnv` added, in a process
// group of its own that is killed when this program dies, when
// `timeoutSeconds` pass or on cancellation.
bool RunChild(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv, int timeoutSeconds,
              ChildResult& result, std::string& error) {
  // O_CLOEXEC keeps these pipe ends out of the exec'd program. dup2 in the child makes stdout and
  // stderr copies that lack the flag.
  int outPipe[2];
  int errPipe[2];
  if (::pipe2(outPipe, O_CLOEXEC) != 0) return error = "pipe failed", false;
  if (::pipe2(errPipe, O_CLOEXEC) != 0) {
    ::close(outPipe[0]);
    ::close(outPipe[1]);
    return error = "pipe failed", false;
  }
  // Each extraEnv entry replaces an inherited variable with the same "NAME=" prefix; for example,
  // "LC_ALL=C" drops an inherited "LC_ALL=en_US.UTF-8". All the extras are then appended.
  std::vector<std::string> environment;
  for (char** entry = environ; *entry; ++entry) {
    const std::string_view variable(*entry);
    bool replaced = false;
    for (const std::string& extra : extraEnv)
      replaced |= variable.substr(0, variable.find('=') + 1) == extra.substr(0, extra.find('=') + 1);
    if (!replaced) environment.emplace_back(variable);
  }
  environment.insert(environment.end(), extraEnv.begin(), extraEnv.end());
  // Built before fork, so between fork and execve the child makes only plain system calls.
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& variable : environment) envp.push_back(const_cast<char*>(variable.c_str()));
  envp.push_back(nullptr);
  // Recorded before fork so the child can tell whether its parent died before PR_SET_PDEATHSIG
  // took effect.
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent had already gone before prctl ran, so no death signal would ever arrive, and the
    // child stops at once.
    if (::getppid() != parent) ::_exit(127);
    // stdin reads /dev/null, so the child never waits for input.
    const int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, 0);
    ::dup2(outPipe[1], 1);
    ::dup2(errPipe[1], 2);
    ::execve(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  // The write ends are closed first so that the read ends see end-of-file once the child exits. On
  // fork failure the read ends are closed as well.
  if (pid < 0) {
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    return error = "fork failed", false;
  }
  ::setpgid(pid, pid);
  // The parent also calls setpgid, so the kill of -pid below reaches the group whichever of the
  // two calls runs first.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  // Both pipes are drained together, so the child cannot block on one full pipe while this loop
  // waits on the other.
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open = 2;
  bool timedOut = false;
  // poll waits at most 200 ms, so cancellation and the deadline are checked about five times a
  // second even when the child is silent.
  while (open > 0) {
    if (ReleaseSite::Cancelled() || std::chrono::steady_clock::now() >= deadline) {
      timedOut = true;
      break;
    }
    // EINTR from a signal, such as the one that sets cancellation, just loops back to the checks
    // above.
    if (::poll(fds, 2, 200) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[8192];
      const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        // Past 1 MiB the reads still drain the pipe, but the bytes are dropped, so a chatty child
        // neither blocks nor grows memory. One read can overshoot the cap by up to one buffer.
        if (sinks[i]->size() < (1 << 20)) sinks[i]->append(buffer, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        // A stream counts as closed on end-of-file or on any read error other than EINTR. The loop
        // ends when both streams are closed.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (pollfd& fd : fds)
    if (fd.fd >= 0) ::close(fd.fd);
  int status = 0;
  // A negative pid signals the whole process group, so anything the child started dies with it.
  if (timedOut) ::kill(-pid, SIGKILL);
  // The child is always reaped, with waitpid retried when a signal interrupts it.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (timedOut) {
    // Cancellation and timeout both take the timedOut path, and this message tells them apart.
    error = ReleaseSite::Cancelled() ? "cancelled" : "took longer than " + std::to_string(timeoutSeconds) + " s";
    return false;
  }
  // A death by signal is reported as 128 plus the signal number, and a failed execve shows as 127.
  // A true return only means the child ran, so callers must still check exitCode.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return true;
}

// A release folder being filled: removed on every way out unless committed.
class PartialFolder {
 public:
  // path_ is a hidden folder beside the final one, TOOLS/TOOL/.VERSION.partial-PID. The final name
  // therefore never holds a half-filled release, and concurrent runs use different folders.
  PartialFolder(const std::string& toolsDir, std::string_view tool, const std::string& version)
      : parent_(fs::path(toolsDir) / tool),
        path_(parent_ / ("." + version + ".partial-" + std::to_string(::getpid()))),
        final_(parent_ / version) {}
  // Every early return in the update functions passes through here.
  ~PartialFolder() {
    if (!committed_) {
      std::error_code ec;
      fs::remove_all(path_, ec);
      fs::remove(parent_, ec);  // only when empty: the tool's first release failed
    }
  }
  // Clears a leftover folder of the same name first. create_directory returns false when a fresh
  // folder could not be made.
  bool Create(std::string& error) {
    std::error_code ec;
    fs::create_directories(parent_, ec);
    fs::remove_all(path_, ec);
    if (!fs::create_directory(path_, ec)) return error = "cannot create " + path_.string() + ": " + ec.message(), false;
    return true;
  }
  std::string File(std::string_view name) const { return (path_ / name).string(); }
  const fs::path& path() const { return path_; }
  std::string FinalDir() const { return final_.string(); }
  // rename moves the whole folder in one step. It fails when the final folder exists and is not
  // empty, and the destructor then removes this one.
  bool Commit(std::string& error) {
    if (::rename(path_.c_str(), final_.c_str()) != 0)
      return error = "cannot rename into " + final_.string() + ": " + std::strerror(errno), false;
    committed_ = true;
    return true;
  }

 private:
  fs::path parent_;
  fs::path path_;
  fs::path final_;
  bool committed_ = false;
};

// The pinned key, dearmored into a binary keyring gpgv reads (it takes no
// armored keyrings), and its fingerprint.
struct ReleaseKey {
  // packets is written out as gpgv's only keyring. fingerprint is the primary key's fingerprint,
  // which every accepted signature must match.
  std::string packets;
  std::string fingerprint;
};

bool LoadReleaseKey(const std::string& path, ReleaseKey& key, std::string& error) {
  const std::string text = ReadFile(path);
  if (text.empty()) return error = "cannot read the release key " + path, false;
  // OpenPGP binary packets begin with a byte whose top bit is set, while ASCII armor begins with a
  // printable character, so the first byte decides the path.
  if (static_cast<unsigned char>(text[0]) & 0x80)
    key.packets = text;  // binary already
  else if (!DearmorOpenPgp(text, key.packets, error))
    return error = "release key " + path + ": " + error, false;
  if (!PrimaryKeyFingerprint(key.packets, key.fingerprint, error))
    return error = "release key " + path + ": " + error, false;
  return true;
}

// gpgv on the list and its detached signature, read through --status-fd.
bool VerifySignature(const ReleaseKey& key, const PartialFolder& partial, std::string& signedBy, std::string& reason) {
  // A throwaway gpg home inside the partial folder, with mode 0700, so no user keyring or settings
  // take part. It is removed right after gpgv returns.
  const std::string home = partial.File("gnupg");
  std::error_code ec;
  fs::create_directory(home, ec);
  ::chmod(home.c_str(), 0700);
  const std::string keyring = home + "/release-key.gpg";
  if (!WriteFile(keyring, key.packets)) return reason = "cannot write a keyring", false;
  ChildResult run;
  std::string error;
  // --status-fd 1 puts the "[GNUPG:]" lines on stdout, where they are parsed below. gpgv's
  // human-readable text goes to stderr and is only logged.
  const bool ran = RunChild({kGpgv, "--homedir", home, "--status-fd", "1", "--keyring", keyring,
                             partial.File(kSumsSignature), partial.File(kSums)},
                            {"LC_ALL=C"}, 60, run, error);
  fs::remove_all(home, ec);
  if (!ran) return reason = "gpgv: " + error, false;
  if (!run.err.empty()) Log("gpgv: " + run.err.substr(0, run.err.find_last_not_of('\n') + 1));
  // Each status keyword only sets one of these values, and the checks after the loop decide in a
  // fixed order. A bad keyword therefore refuses the signature even when GOODSIG was also seen.
  bool good = false;
  std::string validPrimary;
  std::string unknownKey;
  std::string bad;
  std::istringstream status(run.out);
  std::string line;
  while (std::getline(status, line)) {
    std::istringstream words(line);
    std::string prefix;
    std::string keyword;
    words >> prefix >> keyword;
    if (prefix != "[GNUPG:]") continue;
    std::vector<std::string> fields;
    for (std::string field; words >> field;) fields.push_back(field);
    if (keyword == "GOODSIG") good = true;
    // The tenth VALIDSIG field, when present, is taken as the primary key's fingerprint. Shorter
    // lines fall back to the first field.
    if (keyword == "VALIDSIG" && fields.size() >= 10) validPrimary = fields[9];
    if (keyword == "VALIDSIG" && fields.size() >= 1 && fields.size() < 10) validPrimary = fields[0];
    if ((keyword == "NO_PUBKEY" || keyword == "ERRSIG") && !fields.empty()) unknownKey = fields[0];
    if (keyword == "BADSIG" || keyword == "EXPKEYSIG" || keyword == "REVKEYSIG" || keyword == "EXPSIG") bad = keyword;
  }
  if (!bad.empty()) return reason = "signature on " + std::string(kSums) + " is not valid (" + bad + ")", false;
  // An unknown key explains the failure only when no good signature was seen.
  if (!unknownKey.empty() && !good)
    return reason = "signature by unknown key " + unknownKey + ": update the package", false;
  // Three things must all hold: gpgv exited 0, it reported GOODSIG, and it gave a VALIDSIG
  // fingerprint.
  if (run.exitCode != 0 || !good || validPrimary.empty())
    return reason = "signature on " + std::string(kSums) + " does not verify", false;
  // The fingerprint is uppercased before it is compared with the pinned one, so letter case in
  // gpgv's output cannot cause a mismatch.
  for (char& c : validPrimary) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (validPrimary != key.fingerprint)
    return reason = "signature by unknown key " + KeyIdOf(validPrimary) + ": update the package", false;
  signedBy = validPrimary;
  return true;
}

// The hash a checksum list gives `name` ("<hex>  name" or "<hex> *name").
std::string ListedSha256(const std::string& list, std::string_view name) {
  // Each line is expected as 64 hex characters, a space, an optional space or '*', then the name.
  // For example, "<64 hex>  yt-dlp" lists yt-dlp.
  std::istringstream lines(list);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t space = line.find(' ');
    // The first space must sit at index 64, the length of a SHA-256 hex digest, and at least one
    // character must follow it so that front() below is valid.
    if (space != 64 || line.size() < space + 2) continue;
    std::string_view listed = std::string_view(line).substr(space + 1);
    if (listed.front() == ' ' || listed.front() == '*') listed.remove_prefix(1);
    // The name must match exactly, so an entry for a similarly named asset is not taken.
    if (listed != name) continue;
    std::string hex = line.substr(0, 64);
    for (char& c : hex) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // A line whose first 64 characters are not all hex is skipped and the search goes on. An empty
    // result means no usable line was found.
    if (hex.find_first_not_of("0123456789abcdef") == std::string::npos) return hex;
  }
  return "";
}

// "current" or "refused" when `version` is not newer than the one in use.
bool NewerThanInUse(const std::string& tool, const std::string& version, const std::string& inUse, int& failures) {
  // When nothing is in use, any release counts as newer.
  if (inUse.empty()) return true;
  const int order = CompareManagedVersions(version, inUse);
  if (order > 0) return true;
  // The same version prints "current" and is not a failure, while an older one prints "refused"
  // and counts as a failure. Either way, false tells the caller to stop. For example, "2025.01.15"
  // against "2025.02.01" in use is refused.
  if (order == 0) {
    std::cout << tool << " current " << version << std::endl;
  } else {
    std::cout << tool << " refused " << version << " is older than " << inUse << " in use" << std::endl;
    ++failures;
  }
  return false;
}

// Runs Python's zipfile module as a command. -I isolates it from PYTHON* environment variables and
// the user's site packages.
bool Unzip(const std::string& zip, const std::string& into, std::string& reason) {
  // zipfile drops absolute paths and ".." parts and makes no links.
  ChildResult run;
  std::string error;
  if (!RunChild({std::string(SYSTEM_PYTHON), "-I", "-m", "zipfile", "-e", zip, into}, {}, 300, run, error))
    return reason = "unpacking failed: " + error, false;
  // A nonzero exit becomes a refusal whose reason is the first line of Python's error output. The
  // full output is logged.
  if (run.exitCode != 0) {
    Log("unpacking " + zip + ": " + run.err);
    return reason = "unpacking failed: " + FirstLine(run.err), false;
  }
  return true;
}

// The outcome of one tool's update: a line on stdout, details on stderr.
void Refuse(std::string_view tool, const std::string& reason, int& failures) {
  // The stdout line is what the service parses. The same reason is logged to stderr.
  std::cout << tool << " refused " << reason << std::endl;
  Log(std::string(tool) + ": " + reason);
  ++failures;
}

// The verified releases of `tool` already there, what cannot be trusted
// removed on the way (a folder of a version about to be fetched included).
std::vector<ManagedRelease> Present(const Options& options, std::string_view tool) {
  // Each message ScanManagedReleases returns about what it removed is logged.
  std::vector<std::string> removed;
  std::vector<ManagedRelease> releases = ScanManagedReleases(options.tools, tool, removed);
  for (const std::string& line : removed) Log(line);
  return releases;
}

bool Has(const std::vector<ManagedRelease>& releases, const std::string& version) {
  for (const ManagedRelease& release : releases)
    if (release.version == version) return true;
  return false;
}

// Nothing fetched is unpacked or run until the signed list verifies and the file's hash matches
// it. Any refusal returns early, and the PartialFolder destructor removes whatever was fetched.
void UpdateYtDlp(const Options& options, const ReleaseSite& site, const ReleaseKey& key, int& failures) {
  const std::string tool(MANAGED_YT_DLP);
  std::string tag;
  std::string error;
  if (!site.LatestTag(std::string(kYtDlpProject), tag, error)) return Refuse(tool, error, failures);
  // The tag is used as the version itself. It must pass IsManagedVersion before it goes into
  // folder names or comparisons.
  if (!IsManagedVersion(tool, tag))
    return Refuse(tool, "the latest release's tag \"" + tag + "\" is not a version", failures);
  Log("yt-dlp: latest release " + tag);
  if (!NewerThanInUse(tool, tag, options.ytDlpNewerThan, failures)) return;
  // Hashing what is there costs a moment (deno's binary is 90 MB): only
  // when something may be fetched.
  if (Has(Present(options, tool), tag)) {
    std::cout << tool << " current " << tag << std::endl;
    return;
  }
  // The folder is created only at this point, so a run that ends as "current" leaves no folder
  // behind.
  PartialFolder partial(options.tools, tool, tag);
  if (!partial.Create(error)) return Refuse(tool, error, failures);
  const std::string project(kYtDlpProject);
  // The file is downloaded under a temporary name and gets the tool's name only after its hash
  // matches.
  const std::string download = partial.File("yt-dlp.download");
  // The signed list first: the file is fetched only when it names it.
  if (!site.Download(project, tag, std::string(kSums), partial.File(kSums), kListBytes, kListSeconds, error) ||
      !site.Download(project, tag, std::string(kSumsSignature), partial.File(kSumsSignature), kListBytes, kListSeconds,
                     error))
    return Refuse(tool, error, failures);
  // VerifySignature fills release.signedBy, which is kept for the marker.
  ManagedRelease release;
  if (!VerifySignature(key, partial, release.signedBy, error)) return Refuse(tool, error, failures);
  // The list names the release file by the tool's own name.
  const std::string listed = ListedSha256(ReadFile(partial.File(kSums)), tool);
  if (listed.empty()) return Refuse(tool, std::string(kSums) + " has no line for " + tool, failures);
  if (!site.Download(project, tag, tool, download, kYtDlpBytes, kYtDlpSeconds, error))
    return Refuse(tool, error, failures);
  std::string actual;
  if (!FileSha256(download, actual, error)) return Refuse(tool, error, failures);
  // The file's hash is compared as text with the listed hash, which ListedSha256 lowercased.
  if (actual != listed) return Refuse(tool, "SHA-256 of " + tool + " does not match " + std::string(kSums), failures);
  Log("yt-dlp: " + std::string(kSums) + " signed by " + release.signedBy + ", SHA-256 " + actual + " matches");
  // Every check on the bytes passed: from here on they may run.
  const std::string kept = partial.File(tool);
  if (::rename(download.c_str(), kept.c_str()) != 0) return Refuse(tool, "cannot keep the release file", failures);
  ::chmod(kept.c_str(), 0644);
  const std::string app = partial.File("app");
  // The file is unpacked into app. A usable release has __main__.py and the yt_dlp package at its
  // top level.
  if (!Unzip(kept, app, error)) return Refuse(tool, error, failures);
  if (!fs::is_regular_file(app + "/__main__.py") || !fs::is_directory(app + "/yt_dlp"))
    return Refuse(tool, "the release file is not yt-dlp's Python application", failures);
  ChildResult run;
  // Byte-compiles the unpacked code inside the partial folder, so code Python cannot compile
  // refuses the release before it is used.
  if (!RunChild({std::string(SYSTEM_PYTHON), "-I", "-m", "compileall", "-q", app}, {}, 600, run, error))
    return Refuse(tool, "compiling failed: " + error, failures);
  if (run.exitCode != 0) {
    Log("compileall: " + run.out + run.err);
    return Refuse(tool, "compiling failed: " + FirstLine(run.out + run.err), failures);
  }
  // Runs the release from the partial folder, before commit. --ignore-config keeps any user
  // configuration from changing the answer.
  std::vector<std::string> command = ManagedYtDlpCommand(partial.path().string());
  command.insert(command.end(), {"--ignore-config", "--version"});
  run = {};
  if (!RunChild(command, {}, 120, run, error)) return Refuse(tool, "--version failed: " + error, failures);
  const std::string answered = FirstLine(run.out);
  // The first line must equal the tag exactly; for tag "2025.01.15" the answer must be
  // "2025.01.15".
  if (run.exitCode != 0 || answered != tag) {
    Log("yt-dlp --version: exit " + std::to_string(run.exitCode) + ": " + run.out + run.err);
    return Refuse(tool, "the release file answers --version with \"" + answered + "\", not " + tag, failures);
  }
  release.tool = tool;
  release.version = tag;
  release.dir = partial.path().string();
  release.sha256 = actual;
  release.verifiedAt = static_cast<std::int64_t>(std::time(nullptr));
  // The marker is written before the rename, so the final folder appears with its marker already
  // in place. If either step fails, the destructor removes both.
  if (!WriteManagedMarker(release, error) || !partial.Commit(error)) return Refuse(tool, error, failures);
  std::cout << tool << " installed " << tag << " " << partial.FinalDir() << std::endl;
}

// Deno's zip is checked against the .sha256sum file from the same release, with no signature step.
void UpdateDeno(const Options& options, const ReleaseSite& site, int& failures) {
  const std::string tool(MANAGED_DENO);
  std::string tag;
  std::string error;
  if (!site.LatestTag(std::string(kDenoProject), tag, error)) return Refuse(tool, error, failures);
  // A tag such as "v2.3.1" gives "2.3.1". A tag without the leading 'v', or "v" alone, gives empty
  // text for IsManagedVersion to judge.
  const std::string version = tag.size() > 1 && tag[0] == 'v' ? tag.substr(1) : "";
  if (!IsManagedVersion(tool, version))
    return Refuse(tool, "the latest release's tag \"" + tag + "\" is not a version", failures);
  Log("deno: latest release " + tag);
  // The minimum is checked before the in-use version, so an old release is refused even when
  // nothing is in use.
  if (CompareManagedVersions(version, kMinimumDeno) < 0)
    return Refuse(tool, version + " is older than " + std::string(kMinimumDeno), failures);
  if (!NewerThanInUse(tool, version, options.denoNewerThan, failures)) return;
  if (Has(Present(options, tool), version)) {
    std::cout << tool << " current " << version << std::endl;
    return;
  }
  PartialFolder partial(options.tools, tool, version);
  if (!partial.Create(error)) return Refuse(tool, error, failures);
  const std::string project(kDenoProject);
  const std::string zip = partial.File(kDenoZip);
  const std::string sumName = std::string(kDenoZip) + ".sha256sum";
  if (!site.Download(project, tag, sumName, partial.File(sumName), kListBytes, kListSeconds, error) ||
      !site.Download(project, tag, std::string(kDenoZip), zip, kDenoZipBytes, kDenoZipSeconds, error))
    return Refuse(tool, error, failures);
  // The checksum covers the zip, not the binary inside it.
  const std::string listed = ListedSha256(ReadFile(partial.File(sumName)), kDenoZip);
  if (listed.empty()) return Refuse(tool, sumName + " has no line for " + std::string(kDenoZip), failures);
  std::string actual;
  if (!FileSha256(zip, actual, error)) return Refuse(tool, error, failures);
  if (actual != listed)
    return Refuse(tool, "SHA-256 of " + std::string(kDenoZip) + " does not match " + sumName, failures);
  const std::string unpacked = partial.File("unpacked");
  if (!Unzip(zip, unpacked, error)) return Refuse(tool, error, failures);
  const std::string binary = partial.File(tool);
  // Only the deno binary is kept from the archive. A missing file or a failed move refuses the
  // release.
  if (!fs::is_regular_file(unpacked + "/deno") || ::rename((unpacked + "/deno").c_str(), binary.c_str()) != 0)
    return Refuse(tool, std::string(kDenoZip) + " holds no deno", failures);
  ::chmod(binary.c_str(), 0755);
  // The unpacked tree and the zip are removed, so the committed folder holds the binary rather
  // than the archive.
  std::error_code ec;
  fs::remove_all(unpacked, ec);
  fs::remove(zip, ec);
  ChildResult run;
  const std::string denoDir = partial.File("deno-dir");
  // DENO_DIR points into the partial folder, so the trial run writes no cache elsewhere and leaves
  // none behind. NO_COLOR=1 keeps escape codes out of the answer.
  const bool ran = RunChild({binary, "--version"}, {"DENO_DIR=" + denoDir, "NO_COLOR=1"}, 60, run, error);
  fs::remove_all(denoDir, ec);
  if (!ran) return Refuse(tool, "--version failed: " + error, failures);
  const std::string answered = FirstLine(run.out);
  // The answer must begin with "deno VERSION ", as in "deno 2.3.1 (stable, ...)". The trailing
  // space keeps "2.3.1" from matching "2.3.10".
  if (run.exitCode != 0 || answered.rfind("deno " + version + " ", 0) != 0) {
    Log("deno --version: exit " + std::to_string(run.exitCode) + ": " + run.out + run.err);
    return Refuse(tool, "the binary answers --version with \"" + answered + "\", not deno " + version, failures);
  }
  ManagedRelease release;
  release.tool = tool;
  release.version = version;
  release.dir = partial.path().string();
  // The marker records the hash of the extracted binary, not of the zip that the list named.
  if (!FileSha256(binary, release.sha256, error)) return Refuse(tool, error, failures);
  release.verifiedAt = static_cast<std::int64_t>(std::time(nullptr));
  if (!WriteManagedMarker(release, error) || !partial.Commit(error)) return Refuse(tool, error, failures);
  std::cout << tool << " installed " << version << " " << partial.FinalDir() << std::endl;
}

// Exit code 2 marks a bad command line, apart from 1 for refusals.
int Usage(const std::string& problem) {
  std::cerr << "yt-toolchain-update: " << problem << "\n"
            << "usage: yt-toolchain-update --tools=DIR --release-site=URL --release-key=FILE [--ca-file=FILE]\n"
               "         [--yt-dlp-newer-than=VERSION | --no-yt-dlp] [--deno] [--deno-newer-than=VERSION] "
               "[--stall-timeout=SECONDS]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  // Options take the form "--name=value", and a later repeat overrides an earlier one. Only --deno
  // and --no-yt-dlp stand alone, so "--deno=1" ends as an unknown option.
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const std::size_t equals = arg.find('=');
    const std::string_view name = arg.substr(0, equals);
    const std::string value = equals == std::string_view::npos ? "" : std::string(arg.substr(equals + 1));
    if (name == "--deno" && equals == std::string_view::npos)
      options.deno = true;
    else if (name == "--no-yt-dlp" && equals == std::string_view::npos)
      options.ytDlp = false;
    else if (equals == std::string_view::npos)
      return Usage("unknown argument " + std::string(arg));
    else if (name == "--tools")
      options.tools = value;
    else if (name == "--release-site")
      options.site = value;
    else if (name == "--release-key")
      options.releaseKey = value;
    else if (name == "--ca-file")
      options.caFile = value;
    else if (name == "--yt-dlp-newer-than")
      options.ytDlpNewerThan = value;
    else if (name == "--deno-newer-than")
      options.denoNewerThan = value;
    else if (name == "--stall-timeout") {
      char* end = nullptr;
      // The whole value must be digits within 1 to 3600; "30s" and "0" are both refused.
      options.stallSeconds = std::strtol(value.c_str(), &end, 10);
      if (value.empty() || *end != '\0' || options.stallSeconds < 1 || options.stallSeconds > 3600)
        return Usage("--stall-timeout takes seconds, 1 to 3600");
    } else
      return Usage("unknown option " + std::string(name));
  }
  if (options.tools.empty() || options.site.empty() || options.releaseKey.empty())
    return Usage("--tools, --release-site and --release-key are required");
  if (!options.ytDlpNewerThan.empty() && !IsManagedVersion(MANAGED_YT_DLP, options.ytDlpNewerThan))
    return Usage("--yt-dlp-newer-than takes a version like 2026.12.06");
  if (!options.denoNewerThan.empty() && !IsManagedVersion(MANAGED_DENO, options.denoNewerThan))
    return Usage("--deno-newer-than takes a version like 2.9.6");

  // No SA_RESTART is set, so a signal interrupts blocking calls with EINTR, and RunChild's loops
  // then see the cancellation. Ignoring SIGPIPE turns a write to a closed stdout into an error
  // instead of killing the process. umask 022 keeps created files unwritable by others.
  struct sigaction action {};
  action.sa_handler = OnSignal;
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal, &action, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
  ::umask(022);

  int failures = 0;
  const ReleaseSite site(options.site, options.caFile, options.stallSeconds);
  ReleaseKey key;
  std::string error;
  // The release key is loaded only when yt-dlp is to be fetched, since deno is checked by hash
  // alone. A key that fails to load refuses yt-dlp but still lets deno run.
  if (!options.ytDlp) {
    // Nothing of yt-dlp's is fetched.
  } else if (!LoadReleaseKey(options.releaseKey, key, error)) {
    Refuse(MANAGED_YT_DLP, error, failures);
  } else {
    Log("release key " + key.fingerprint);
    UpdateYtDlp(options, site, key, failures);
  }
  // Deno is skipped once a signal has cancelled the run.
  if (options.deno && !ReleaseSite::Cancelled()) UpdateDeno(options, site, failures);
  // Any refusal, including an older release, gives exit code 1.
  return failures == 0 ? 0 : 1;
}
