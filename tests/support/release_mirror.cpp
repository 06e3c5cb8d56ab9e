/*
 * Serves a local release site for tests. A process-wide Shared object makes the CA, the server
 * certificate and two signing keys once, in a daily cache folder when one is given. It also builds
 * the yt-dlp zipapps and the deno zip that releases point at. ReleaseMirror copies or links those
 * builds under nginx's root, writes and signs checksum lists, and records each latest tag and
 * per-path override. Every such change ends in Apply, which hands nginx the full rule set and
 * restarts it. The first GetShared call fixes the cache folder for the whole program, and later
 * arguments are ignored.
 */
#include "tests/support/release_mirror.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace testserver {

namespace fs = std::filesystem;

namespace {

constexpr const char* kReleaseUid = "yt-dlp test release <release@example.invalid>";
constexpr const char* kOtherUid = "someone else <other@example.invalid>";
constexpr const char* kDenoZip = "deno-x86_64-unknown-linux-gnu.zip";

// Reads the whole file as bytes. A missing or unreadable file gives an empty string rather than an
// error, so callers that need content check for empty themselves.
std::string ReadAll(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Truncates first, so a rewritten checksum list never keeps a tail of the old one. A failed open
// shows up as a failed flush and throws.
void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << bytes;
  if (!file.flush()) throw std::runtime_error("cannot write " + path);
}

// Runs a tool of the test set-up (no shell) and returns its stdout; throws
// with its stderr when it fails.
std::string Run(const std::vector<std::string>& argv, const std::string& workDir = "") {
  // stderr goes to a file rather than a second pipe, so only one pipe has to be drained. The name
  // carries the pid so test programs running at once do not share it.
  const std::string errFile =
      (fs::temp_directory_path() / ("release-mirror-err-" + std::to_string(::getpid()))).string();
  int out[2];
  if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = ::fork();
  // In the child, stdout goes into the pipe, stderr into the file and stdin comes from /dev/null,
  // so no tool can wait for input.
  if (pid == 0) {
    ::dup2(out[1], 1);
    const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(err, 2);
    const int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, 0);
    ::close(out[0]);
    // Exit code 126 for a failed chdir and 127 for a failed exec both reach the parent as a
    // non-zero status, and so as an exception.
    if (!workDir.empty() && ::chdir(workDir.c_str()) != 0) ::_exit(126);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(out[1]);
  std::string output;
  char buffer[8192];
  // The pipe is drained to end of file before waitpid. Waiting first could leave a child that
  // prints a lot blocked on a full pipe, and both would hang.
  ssize_t got = 0;
  while ((got = ::read(out[0], buffer, sizeof buffer)) > 0) output.append(buffer, static_cast<std::size_t>(got));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  const std::string errors = ReadAll(errFile);
  ::unlink(errFile.c_str());
  // Death by a signal counts as failure too; the message joins the arguments and the captured
  // stderr.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::string command;
    for (const std::string& arg : argv) command += arg + " ";
    throw std::runtime_error("failed: " + command + "\n" + errors);
  }
  return output;
}

// sha256sum prints the 64 hex digits first and then the name, so only the digits are kept.
std::string Sha256Of(const std::string& path) { return Run({"sha256sum", path}).substr(0, 64); }

// The CA, the server's certificate, the two throwaway keys and the built
// release files: made once and kept in the cache folder when there is one
// (each test runs as a program of its own under ctest), in a temporary
// folder otherwise. Each program signs with its own copy of the keys, so
// that its gpg-agent is its own and is stopped when it ends.
struct Shared {
  std::string dir;        // this program's, removed at exit
  std::string cacheDir;   // shared by the test programs; may be empty
  std::string materials;  // CA, certificate, keys
  std::string caFile;
  std::string certificate;
  std::string certificateKey;
  std::string gnupgHome;  // this program's copy
  std::string releaseKeyFile;
  std::string releaseFingerprint;
  std::string otherKeyFile;
  std::string otherFingerprint;
  std::string denoZip;
  std::string denoVersion;

  // The program's own temporary folder is made first because MakeKeys generates keys inside it,
  // even when the materials end up in the cache.
  explicit Shared(std::string cache) : cacheDir(std::move(cache)) {
    std::string pattern = (fs::temp_directory_path() / "release-mirror-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir = pattern;
    if (cacheDir.empty()) {
      materials = dir + "/materials";
      MakeMaterials(materials);
    } else {
      // Named by the day: the certificates last two.
      char day[16];
      const std::time_t now = std::time(nullptr);
      std::strftime(day, sizeof day, "%Y%m%d", std::gmtime(&now));
      // Example: every program started on the same UTC day uses materials-YYYYMMDD for that day,
      // and the next day's programs make a fresh set.
      materials = cacheDir + "/materials-" + day;
      // MakeMaterials writes the ready file last, so a folder without it is unfinished and is not
      // used.
      if (!fs::exists(materials + "/ready")) {
        fs::create_directories(cacheDir);
        // The set is built under a pid-named folder and only then renamed into place, so other
        // programs never see a half-made set.
        const std::string made = cacheDir + "/.materials-" + std::to_string(::getpid());
        fs::remove_all(made);
        MakeMaterials(made);
        // Another test program may have made them meanwhile: theirs stay.
        if (::rename(made.c_str(), materials.c_str()) != 0) fs::remove_all(made);
      }
    }
    caFile = materials + "/ca.pem";
    certificate = materials + "/server.pem";
    certificateKey = materials + "/server.key";
    releaseKeyFile = materials + "/release-key.asc";
    otherKeyFile = materials + "/other-key.asc";
    // The fingerprints come from the .fpr files written at key generation, so a cached set needs
    // no gpg call to name its keys.
    releaseFingerprint = ReadAll(materials + "/release-key.fpr");
    otherFingerprint = ReadAll(materials + "/other-key.fpr");
    gnupgHome = dir + "/gnupg";
    // Each program copies the keyring into its own folder, so signing starts an agent of its own
    // there.
    CopyGnupgHome(materials + "/gnupg", gnupgHome);
  }
  // Runs at program exit as a function-local static. Errors from stopping the agent are swallowed
  // because a throw escaping a destructor would end the program.
  ~Shared() {
    try {
      Run({"gpgconf", "--homedir", gnupgHome, "--kill", "all"});
    } catch (const std::exception&) {
    }
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }

  // ready is written after everything else, which makes it the completion marker the constructor
  // checks.
  void MakeMaterials(const std::string& into) const {
    fs::create_directories(into);
    MakeCertificates(into);
    MakeKeys(into);
    WriteAll(into + "/ready", "");
  }

  static void MakeCertificates(const std::string& into) {
    const std::string caKey = into + "/ca.key";
    const std::string request = into + "/server.csr";
    const std::string extensions = into + "/server.ext";
    Run({"openssl",
         "req",
         "-x509",
         "-newkey",
         "ec",
         "-pkeyopt",
         "ec_paramgen_curve:prime256v1",
         "-nodes",
         "-keyout",
         caKey,
         "-out",
         into + "/ca.pem",
         "-days",
         "2",
         "-subj",
         "/CN=yt-dlp test release mirror CA",
         "-addext",
         "basicConstraints=critical,CA:TRUE",
         "-addext",
         "keyUsage=critical,keyCertSign"});
    // The server's key and signing request; the CN is the loopback address the mirror listens on.
    Run({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
         into + "/server.key", "-out", request, "-subj", "/CN=127.0.0.1"});
    // localhost too, so that a redirect there would pass TLS and only the
    // helper's host check can refuse it.
    WriteAll(extensions,
             "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
    // Signs the request with the CA for two days, taking the SAN and usage lines from the
    // extension file. -CAcreateserial writes a serial file beside the CA.
    Run({"openssl", "x509", "-req", "-in", request, "-CA", into + "/ca.pem", "-CAkey", caKey, "-CAcreateserial", "-out",
         into + "/server.pem", "-days", "2", "-extfile", extensions});
  }

  static std::string Fingerprint(const std::string& home, const std::string& uid) {
    const std::string listing = Run({"gpg", "--homedir", home, "--batch", "--with-colons", "--fingerprint", uid});
    // The first fpr line of the colon listing belongs to the primary key. Searching for it after a
    // newline skips matches inside other fields.
    const std::size_t at = listing.find("\nfpr:");
    if (at == std::string::npos) throw std::runtime_error("no fingerprint for " + uid);
    const std::string line = listing.substr(at + 1, listing.find('\n', at + 1) - at - 1);
    // Fields are separated by colons. From index 4 the run of empty fields is skipped, and the
    // next 40 characters are taken as the fingerprint.
    return line.substr(line.find_first_not_of(':', 4), 40);
  }

  // gpg-agent listens on sockets inside its home folder, and a socket's
  // path may not pass 107 bytes: the longest ("S.gpg-agent.browser") took
  // 108 under a build folder six letters deeper than ours, and the agent
  // would not start. So the keys are made in a short scratch folder and the
  // finished home is copied where it belongs; the copies that sign live in
  // this program's own temporary folder, as short.
  void MakeKeys(const std::string& into) const {
    // This sits under the program's short temporary folder, for the socket-length reason above.
    const std::string home = dir + "/keygen";
    fs::create_directory(home);
    // gpg expects its home folder to be private to the owner.
    fs::permissions(home, fs::perms::owner_all, fs::perm_options::replace);
    for (const auto& [uid, name] : {std::pair{kReleaseUid, "release-key"}, std::pair{kOtherUid, "other-key"}}) {
      // An empty passphrase in batch mode gives a key that signs without prompting. "sign" and
      // "never" make it signing-only with no expiry.
      Run({"gpg", "--homedir", home, "--batch", "--passphrase", "", "--quick-gen-key", uid, "ed25519", "sign",
           "never"});
      const std::string fingerprint = Fingerprint(home, uid);
      WriteAll(into + "/" + name + ".fpr", fingerprint);
      WriteAll(into + "/" + name + ".asc",
               Run({"gpg", "--homedir", home, "--batch", "--armor", "--export", fingerprint}));
    }
    // The agent is stopped before copying so the home is quiet while it is read.
    Run({"gpgconf", "--homedir", home, "--kill", "all"});
    CopyGnupgHome(home, into + "/gnupg");
    fs::remove_all(home);
  }

  // Keys and keyrings only: a socket an agent has not yet removed would
  // make a plain recursive copy fail.
  static void CopyGnupgHome(const std::string& from, const std::string& to) {
    fs::create_directory(to);
    fs::permissions(to, fs::perms::owner_all, fs::perm_options::replace);
    // The iterator yields a folder before its contents, so each target folder exists before its
    // files are copied. Sockets and other special files are skipped.
    for (const auto& entry : fs::recursive_directory_iterator(from)) {
      const fs::path target = to / fs::relative(entry.path(), from);
      if (entry.is_directory()) {
        fs::create_directory(target);
        fs::permissions(target, fs::perms::owner_all, fs::perm_options::replace);
      } else if (entry.is_regular_file()) {
        fs::copy_file(entry.path(), target);
      }
    }
  }

  // Writes FILE.sig beside the file; --yes lets a second signing overwrite an earlier signature.
  void Sign(const std::string& fingerprint, const std::string& file) {
    Run({"gpg", "--homedir", gnupgHome, "--batch", "--yes", "--local-user", fingerprint, "--detach-sign", "-o",
         file + ".sig", file});
  }

  // Where a built file is kept: the cache when there is one, named by what
  // it is made from.
  std::string BuiltPath(const std::string& name) const { return (cacheDir.empty() ? dir : cacheDir) + "/" + name; }

  // A release file as yt-dlp makes it: its Python tree zipped with a
  // __main__.py and a "#!/usr/bin/env python3" line, its version set.
  std::string YtDlpFile(const std::string& packageDir, const std::string& version) {
    const std::string source = packageDir + "/yt_dlp/version.py";
    struct stat info {};
    if (::stat(source.c_str(), &info) != 0) throw std::runtime_error("cannot read " + source);
    // Builds are keyed by version.py's modification time in seconds. An updated tree gets a new
    // build, and an unchanged one reuses the cached file.
    const long long stamp = info.st_mtim.tv_sec;
    const std::string file = BuiltPath("yt-dlp-" + version + "-from-" + std::to_string(stamp));
    if (fs::exists(file)) return file;
    const std::string tree = dir + "/tree-" + version;
    fs::create_directories(tree);
    fs::copy(packageDir + "/yt_dlp", tree + "/yt_dlp", fs::copy_options::recursive);
    // __pycache__ folders are dropped so compiled leftovers stay out of the archive.
    // disable_recursion_pending keeps the iterator from descending into the folder just removed.
    for (auto it = fs::recursive_directory_iterator(tree); it != fs::recursive_directory_iterator(); ++it)
      if (it->path().filename() == "__pycache__") {
        fs::remove_all(it->path());
        it.disable_recursion_pending();
      }
    std::string versionPy = ReadAll(tree + "/yt_dlp/version.py");
    std::string patched;
    std::size_t start = 0;
    // Rewrites the three assignments line by line. Example: with version "2099.01.01", a line
    // beginning "__version__ =" becomes "__version__ = '2099.01.01'". Every line, the last
    // included, ends with a newline afterwards.
    while (start < versionPy.size()) {
      std::size_t end = versionPy.find('\n', start);
      if (end == std::string::npos) end = versionPy.size();
      std::string line = versionPy.substr(start, end - start);
      if (line.rfind("__version__ =", 0) == 0) line = "__version__ = '" + version + "'";
      if (line.rfind("_pkg_version =", 0) == 0) line = "_pkg_version = '" + version + "'";
      if (line.rfind("VARIANT =", 0) == 0) line = "VARIANT = None";
      patched += line + "\n";
      start = end + 1;
    }
    WriteAll(tree + "/yt_dlp/version.py", patched);
    WriteAll(tree + "/__main__.py",
             "#!/usr/bin/env python3\nimport yt_dlp\n\nif __name__ == '__main__':\n    yt_dlp.main()\n");
    const std::string made = file + ".part-" + std::to_string(::getpid());
    // -I keeps the user's Python settings out, -p writes the shebang and -c compresses the
    // entries.
    Run({"python3", "-I", "-m", "zipapp", tree, "-p", "/usr/bin/env python3", "-c", "-o", made});
    fs::remove_all(tree);
    // The pid-suffixed part file is renamed into place only when complete, so a program checking
    // fs::exists never takes a half-written zip.
    fs::rename(made, file);
    return file;
  }

  void MakeDeno(const std::string& binary) {
    // The zip is built once per program; later calls reuse its path and version.
    if (!denoZip.empty()) return;
    const std::string answer = Run({binary, "--version"});
    if (answer.rfind("deno ", 0) != 0) throw std::runtime_error("deno --version: " + answer);
    // The version is the word after "deno ": for "deno 1.2.3 (...)" it is "1.2.3".
    denoVersion = answer.substr(5, answer.find(' ', 5) - 5);
    // The zip is named by version and byte size, so a different binary of the same version gets
    // its own zip.
    const std::string file =
        BuiltPath("deno-" + denoVersion + "-" + std::to_string(fs::file_size(binary)) + "-" + std::string(kDenoZip));
    if (!fs::exists(file)) {
      const std::string made = file + ".part-" + std::to_string(::getpid());
      // Stored, not deflated: the helper unpacks both, and this is quicker.
      Run({"python3", "-I", "-c",
           "import sys, zipfile\nwith zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_STORED) as z: "
           "z.write(sys.argv[2], 'deno')",
           made, binary});
      fs::rename(made, file);
    }
    denoZip = file;
  }
};

std::mutex sharedLock;

// The static is built on the first call with that call's folder, and every later argument is
// ignored. The lock serialises callers around it.
Shared& GetShared(const std::string& cacheDir = "") {
  const std::lock_guard<std::mutex> lock(sharedLock);
  static Shared shared(cacheDir);
  return shared;
}

}  // namespace

ReleaseMirror::Sources ReleaseMirror::SourcesIn(const std::string& testToolsDir, const std::string& cacheDir) {
  // The yt-dlp tree sits inside an unpacked Debian package layout under the tools folder.
  return {testToolsDir + "/yt-dlp-current/usr/lib/python3/dist-packages", testToolsDir + "/deno/deno", cacheDir};
}

std::string ReleaseMirror::Unavailable(const Sources& sources) {
  // Only the first missing tool or source is reported; an empty answer means a mirror can be made.
  for (const char* tool : {"/usr/sbin/nginx", "/usr/bin/openssl", "/usr/bin/gpg", "/usr/bin/gpgv", "/usr/bin/python3"})
    if (::access(tool, X_OK) != 0) return std::string(tool) + " is missing";
  if (!fs::is_regular_file(sources.ytDlpPackageDir + "/yt_dlp/version.py"))
    return "no current yt-dlp tree at " + sources.ytDlpPackageDir + " (scripts/install-deps.sh fetches it)";
  if (::access(sources.denoBinary.c_str(), X_OK) != 0)
    return "no deno at " + sources.denoBinary + " (scripts/install-deps.sh fetches it)";
  return "";
}

// sources_ is declared before nginx_, so it has already been moved in when nginx_ is built. That
// is why the cache folder is read from sources_ and not from the moved-from parameter. The braced
// list is evaluated left to right, so the call carrying the folder runs before the plain one.
// Apply then starts nginx with only the download and asset rules.
ReleaseMirror::ReleaseMirror(Sources sources)
    : sources_(std::move(sources)),
      nginx_(std::make_unique<NginxServer>(
          "", NginxServer::Tls{GetShared(sources_.cacheDir).certificate, GetShared().certificateKey})) {
  Apply();
}

ReleaseMirror::~ReleaseMirror() = default;

std::string ReleaseMirror::Url() const { return nginx_->Url(""); }
int ReleaseMirror::Port() const { return nginx_->Port(); }
std::string ReleaseMirror::CaFile() { return GetShared().caFile; }
std::string ReleaseMirror::ReleaseKeyFile() { return GetShared().releaseKeyFile; }
std::string ReleaseMirror::ReleaseKeyFingerprint() { return GetShared().releaseFingerprint; }
std::string ReleaseMirror::OtherKeyFile() { return GetShared().otherKeyFile; }
std::string ReleaseMirror::OtherKeyFingerprint() { return GetShared().otherFingerprint; }
std::string ReleaseMirror::AccessLog() const { return nginx_->AccessLog(); }

std::string ReleaseMirror::DownloadPath(const std::string& project, const std::string& tag,
                                        const std::string& name) const {
  // Example: ("yt-dlp/yt-dlp", "2099.01.01", "yt-dlp") gives
  // /yt-dlp/yt-dlp/releases/download/2099.01.01/yt-dlp.
  return "/" + project + "/releases/download/" + tag + "/" + name;
}

std::string ReleaseMirror::FilePath(const std::string& project, const std::string& tag, const std::string& name) const {
  // The file sits at the download path itself under nginx's root, and Apply's asset rule maps
  // /asset/... back onto it.
  return nginx_->Root() + DownloadPath(project, tag, name);
}

void ReleaseMirror::AddYtDlp(const YtDlpRelease& release) {
  Shared& shared = GetShared();
  // An empty fileVersion builds a file carrying the tag's version. A different one publishes a
  // release whose contents disagree with its tag.
  const std::string built =
      shared.YtDlpFile(sources_.ytDlpPackageDir, release.fileVersion.empty() ? release.version : release.fileVersion);
  const std::string file = FilePath(kYtDlpProject, release.version, "yt-dlp");
  fs::create_directories(fs::path(file).parent_path());
  // Overwriting lets a test re-add a tag and replace its earlier file.
  fs::copy_file(built, file, fs::copy_options::overwrite_existing);
  // Lines for other files as the real list has them, and the file's own
  // line in the binary-mode form.
  std::string list = "0000000000000000000000000000000000000000000000000000000000000000  yt-dlp.exe\n";
  // When listed is false, the list has no line for yt-dlp at all, only the other two.
  if (release.listed) list += Sha256Of(file) + " *yt-dlp\n";
  list += "1111111111111111111111111111111111111111111111111111111111111111  yt-dlp_macos\n";
  const std::string sums = FilePath(kYtDlpProject, release.version, "SHA2-256SUMS");
  WriteAll(sums, list);
  // Signer::None leaves no .sig, and Signer::Other signs with the second key instead of the
  // release key.
  if (release.signer != Signer::None)
    shared.Sign(release.signer == Signer::Release ? shared.releaseFingerprint : shared.otherFingerprint, sums);
  SetLatest(kYtDlpProject, release.version);
}

std::string ReleaseMirror::DenoVersion() { return GetShared().denoVersion; }

void ReleaseMirror::AddDeno(bool goodChecksum, std::string version) {
  Shared& shared = GetShared();
  shared.MakeDeno(sources_.denoBinary);
  // The tag defaults to "v" plus the binary's own version: "1.2.3" gives "v1.2.3".
  if (version.empty()) version = shared.denoVersion;
  const std::string tag = "v" + version;
  const std::string zip = FilePath(kDenoProject, tag, kDenoZip);
  fs::create_directories(fs::path(zip).parent_path());
  // create_symlink fails when the name exists, so an earlier link for the same tag is removed
  // first.
  fs::remove(zip);
  fs::create_symlink(shared.denoZip, zip);  // 100 MB and more: shared, never changed
  // A bad checksum is 64 'a' characters: the right length, but not the zip's hash.
  const std::string hash = goodChecksum ? Sha256Of(shared.denoZip) : std::string(64, 'a');
  WriteAll(zip + ".sha256sum", hash + "  " + kDenoZip + "\n");
  SetLatest(kDenoProject, tag);
}

void ReleaseMirror::SetLatest(const std::string& project, const std::string& tag) {
  // Each project keeps one latest tag: an existing entry is replaced, otherwise one is appended.
  // Either way nginx restarts with the new rules.
  for (auto& entry : latest_)
    if (entry.first == project) {
      entry.second = tag;
      return Apply();
    }
  latest_.emplace_back(project, tag);
  Apply();
}

void ReleaseMirror::Tamper(const std::string& project, const std::string& tag, const std::string& name) const {
  const std::string path = FilePath(project, tag, name);
  std::string bytes = ReadAll(path);
  if (bytes.empty()) throw std::runtime_error("nothing to tamper with at " + path);
  // XOR with a nonzero value always changes the byte. Example: for a 10-byte file, index 5
  // changes.
  bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x20);
  WriteAll(path, bytes);
}

void ReleaseMirror::Remove(const std::string& project, const std::string& tag, const std::string& name) const {
  // fs::remove reports a file that is already absent by returning false, so removing twice does
  // not throw.
  fs::remove(FilePath(project, tag, name));
}

void ReleaseMirror::RedirectDownload(const std::string& project, const std::string& tag, const std::string& name,
                                     const std::string& location) {
  // This becomes an exact-match location, which nginx prefers over the download regex.
  Override(DownloadPath(project, tag, name), "return 302 " + location + ";");
  Apply();
}

void ReleaseMirror::StallDownload(const std::string& project, const std::string& tag, const std::string& name) {
  // The upstream announces a million bytes, sends two, then holds the connection. proxy_buffering
  // off makes nginx pass those bytes on at once instead of waiting for more.
  upstream_.Route("/stall",
                  answers::Stall("HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\nConnection: close\r\n\r\nPK"));
  Override(DownloadPath(project, tag, name), "proxy_pass " + upstream_.Url("/stall") + "; proxy_buffering off;");
  Apply();
}

void ReleaseMirror::TruncateDownload(const std::string& project, const std::string& tag, const std::string& name) {
  // The file is read now, so later changes to it do not reach the truncated answer. Example: a
  // 1000-byte file is announced as 1000 bytes, and 500 are sent before the close.
  const std::string bytes = ReadAll(FilePath(project, tag, name));
  // Each download path gets its own route, so several truncated files can coexist on the upstream.
  const std::string route = "/truncated" + DownloadPath(project, tag, name);
  upstream_.Route(route, answers::Exact("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(bytes.size()) +
                                        "\r\nConnection: close\r\n\r\n" + bytes.substr(0, bytes.size() / 2)));
  Override(DownloadPath(project, tag, name), "proxy_pass " + upstream_.Url(route) + "; proxy_buffering off;");
  Apply();
}

void ReleaseMirror::Override(const std::string& path, const std::string& body) {
  // Same replace-or-append rule as SetLatest, keyed by path.
  for (auto& entry : overrides_)
    if (entry.first == path) {
      entry.second = body;
      return Apply();
    }
  overrides_.emplace_back(path, body);
  Apply();
}

void ReleaseMirror::Apply() {
  std::string block;
  // Each latest rule sends PROJECT/releases/latest to the tag page, as the header describes.
  for (const auto& [project, tag] : latest_)
    block += "location = /" + project + "/releases/latest { return 302 /" + project + "/releases/tag/" + tag + "; }\n";
  for (const auto& [path, body] : overrides_) block += "location = " + path + " { " + body + " }\n";
  // As github.com does, the download addresses redirect once more (there to
  // another host) before the file comes.
  block +=
      "location ~ ^/([^/]+/[^/]+/releases/download/.+)$ { return 302 /asset/$1; }\n"
      "location ^~ /asset/ { alias " +
      nginx_->Root() + "/; }\n";
  // nginx picks an exact "=" location before any regex, so latest rules and overrides beat the
  // download rule. ^~ keeps the regex from catching /asset/ paths, which would otherwise redirect
  // again. Example: /yt-dlp/yt-dlp/releases/download/T/yt-dlp goes to
  // /asset/yt-dlp/yt-dlp/releases/download/T/yt-dlp, which the alias serves from root plus
  // /yt-dlp/yt-dlp/releases/download/T/yt-dlp.
  nginx_->Restart(block);
}

}  // namespace testserver
