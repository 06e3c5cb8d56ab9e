#include "tests/support/release_mirror.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <stdexcept>

namespace testserver {

namespace fs = std::filesystem;

namespace {

constexpr const char* kReleaseUid = "yt-dlp test release <release@example.invalid>";
constexpr const char* kOtherUid = "someone else <other@example.invalid>";
constexpr const char* kDenoZip = "deno-x86_64-unknown-linux-gnu.zip";

std::string ReadAll(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << bytes;
  if (!file.flush()) throw std::runtime_error("cannot write " + path);
}

// Runs a tool of the test set-up (no shell) and returns its stdout; throws
// with its stderr when it fails.
std::string Run(const std::vector<std::string>& argv, const std::string& workDir = "") {
  const std::string errFile =
      (fs::temp_directory_path() / ("release-mirror-err-" + std::to_string(::getpid()))).string();
  int out[2];
  if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(err, 2);
    const int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, 0);
    ::close(out[0]);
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
  ssize_t got = 0;
  while ((got = ::read(out[0], buffer, sizeof buffer)) > 0) output.append(buffer, static_cast<std::size_t>(got));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  const std::string errors = ReadAll(errFile);
  ::unlink(errFile.c_str());
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::string command;
    for (const std::string& arg : argv) command += arg + " ";
    throw std::runtime_error("failed: " + command + "\n" + errors);
  }
  return output;
}

std::string Sha256Of(const std::string& path) { return Run({"sha256sum", path}).substr(0, 64); }

// What every mirror of this program shares: made on first use, removed at
// exit (and the gpg-agent of the throwaway keys stopped).
struct Shared {
  std::string dir;
  std::string caFile;
  std::string certificate;
  std::string certificateKey;
  std::string gnupgHome;
  std::string releaseKeyFile;
  std::string releaseFingerprint;
  std::string otherKeyFile;
  std::string otherFingerprint;
  std::map<std::string, std::string> ytDlpFiles;  // version it answers -> built file
  std::string denoZip;
  std::string denoVersion;

  Shared() {
    std::string pattern = (fs::temp_directory_path() / "release-mirror-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir = pattern;
    MakeCertificates();
    MakeKeys();
  }
  ~Shared() {
    if (!gnupgHome.empty()) {
      try {
        Run({"gpgconf", "--homedir", gnupgHome, "--kill", "all"});
      } catch (const std::exception&) {
      }
    }
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }

  void MakeCertificates() {
    caFile = dir + "/ca.pem";
    const std::string caKey = dir + "/ca.key";
    certificate = dir + "/server.pem";
    certificateKey = dir + "/server.key";
    const std::string request = dir + "/server.csr";
    const std::string extensions = dir + "/server.ext";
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
         caFile,
         "-days",
         "2",
         "-subj",
         "/CN=yt-dlp test release mirror CA",
         "-addext",
         "basicConstraints=critical,CA:TRUE",
         "-addext",
         "keyUsage=critical,keyCertSign"});
    Run({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
         certificateKey, "-out", request, "-subj", "/CN=127.0.0.1"});
    // localhost too, so that a redirect there would pass TLS and only the
    // helper's host check can refuse it.
    WriteAll(extensions,
             "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
    Run({"openssl", "x509", "-req", "-in", request, "-CA", caFile, "-CAkey", caKey, "-CAcreateserial", "-out",
         certificate, "-days", "2", "-extfile", extensions});
  }

  std::string Fingerprint(const std::string& uid) {
    const std::string listing = Run({"gpg", "--homedir", gnupgHome, "--batch", "--with-colons", "--fingerprint", uid});
    const std::size_t at = listing.find("\nfpr:");
    if (at == std::string::npos) throw std::runtime_error("no fingerprint for " + uid);
    const std::string line = listing.substr(at + 1, listing.find('\n', at + 1) - at - 1);
    return line.substr(line.find_first_not_of(':', 4), 40);
  }

  void MakeKeys() {
    gnupgHome = dir + "/gnupg";
    fs::create_directory(gnupgHome);
    fs::permissions(gnupgHome, fs::perms::owner_all, fs::perm_options::replace);
    for (const char* uid : {kReleaseUid, kOtherUid})
      Run({"gpg", "--homedir", gnupgHome, "--batch", "--passphrase", "", "--quick-gen-key", uid, "ed25519", "sign",
           "never"});
    releaseFingerprint = Fingerprint(kReleaseUid);
    otherFingerprint = Fingerprint(kOtherUid);
    releaseKeyFile = dir + "/release-key.asc";
    otherKeyFile = dir + "/other-key.asc";
    WriteAll(releaseKeyFile,
             Run({"gpg", "--homedir", gnupgHome, "--batch", "--armor", "--export", releaseFingerprint}));
    WriteAll(otherKeyFile, Run({"gpg", "--homedir", gnupgHome, "--batch", "--armor", "--export", otherFingerprint}));
  }

  void Sign(const std::string& fingerprint, const std::string& file) {
    Run({"gpg", "--homedir", gnupgHome, "--batch", "--yes", "--local-user", fingerprint, "--detach-sign", "-o",
         file + ".sig", file});
  }

  // A release file as yt-dlp makes it: its Python tree zipped with a
  // __main__.py and a "#!/usr/bin/env python3" line, its version set.
  const std::string& YtDlpFile(const std::string& packageDir, const std::string& version) {
    auto found = ytDlpFiles.find(version);
    if (found != ytDlpFiles.end()) return found->second;
    const std::string tree = dir + "/tree-" + version;
    fs::create_directories(tree);
    fs::copy(packageDir + "/yt_dlp", tree + "/yt_dlp", fs::copy_options::recursive);
    for (auto it = fs::recursive_directory_iterator(tree); it != fs::recursive_directory_iterator(); ++it)
      if (it->path().filename() == "__pycache__") {
        fs::remove_all(it->path());
        it.disable_recursion_pending();
      }
    std::string versionPy = ReadAll(tree + "/yt_dlp/version.py");
    std::string patched;
    std::size_t start = 0;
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
    const std::string file = dir + "/yt-dlp-" + version;
    Run({"python3", "-I", "-m", "zipapp", tree, "-p", "/usr/bin/env python3", "-c", "-o", file});
    fs::remove_all(tree);
    return ytDlpFiles[version] = file;
  }

  void MakeDeno(const std::string& binary) {
    if (!denoZip.empty()) return;
    const std::string answer = Run({binary, "--version"});
    if (answer.rfind("deno ", 0) != 0) throw std::runtime_error("deno --version: " + answer);
    denoVersion = answer.substr(5, answer.find(' ', 5) - 5);
    denoZip = dir + "/" + kDenoZip;
    // Stored, not deflated: the helper unpacks both, and this is quicker.
    Run({"python3", "-I", "-c",
         "import sys, zipfile\nwith zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_STORED) as z: z.write(sys.argv[2], "
         "'deno')",
         denoZip, binary});
  }
};

std::mutex sharedLock;

Shared& GetShared() {
  const std::lock_guard<std::mutex> lock(sharedLock);
  static Shared shared;
  return shared;
}

}  // namespace

ReleaseMirror::Sources ReleaseMirror::SourcesIn(const std::string& testToolsDir) {
  return {testToolsDir + "/yt-dlp-current/usr/lib/python3/dist-packages", testToolsDir + "/deno/deno"};
}

std::string ReleaseMirror::Unavailable(const Sources& sources) {
  for (const char* tool : {"/usr/sbin/nginx", "/usr/bin/openssl", "/usr/bin/gpg", "/usr/bin/gpgv", "/usr/bin/python3"})
    if (::access(tool, X_OK) != 0) return std::string(tool) + " is missing";
  if (!fs::is_regular_file(sources.ytDlpPackageDir + "/yt_dlp/version.py"))
    return "no current yt-dlp tree at " + sources.ytDlpPackageDir + " (scripts/install-deps.sh fetches it)";
  if (::access(sources.denoBinary.c_str(), X_OK) != 0)
    return "no deno at " + sources.denoBinary + " (scripts/install-deps.sh fetches it)";
  return "";
}

ReleaseMirror::ReleaseMirror(Sources sources)
    : sources_(std::move(sources)),
      nginx_(std::make_unique<NginxServer>("", NginxServer::Tls{GetShared().certificate, GetShared().certificateKey})) {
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
  return "/" + project + "/releases/download/" + tag + "/" + name;
}

std::string ReleaseMirror::FilePath(const std::string& project, const std::string& tag, const std::string& name) const {
  return nginx_->Root() + DownloadPath(project, tag, name);
}

void ReleaseMirror::AddYtDlp(const YtDlpRelease& release) {
  Shared& shared = GetShared();
  const std::string& built =
      shared.YtDlpFile(sources_.ytDlpPackageDir, release.fileVersion.empty() ? release.version : release.fileVersion);
  const std::string file = FilePath(kYtDlpProject, release.version, "yt-dlp");
  fs::create_directories(fs::path(file).parent_path());
  fs::copy_file(built, file, fs::copy_options::overwrite_existing);
  // Lines for other files as the real list has them, and the file's own
  // line in the binary-mode form.
  std::string list = "0000000000000000000000000000000000000000000000000000000000000000  yt-dlp.exe\n";
  if (release.listed) list += Sha256Of(file) + " *yt-dlp\n";
  list += "1111111111111111111111111111111111111111111111111111111111111111  yt-dlp_macos\n";
  const std::string sums = FilePath(kYtDlpProject, release.version, "SHA2-256SUMS");
  WriteAll(sums, list);
  if (release.signer != Signer::None)
    shared.Sign(release.signer == Signer::Release ? shared.releaseFingerprint : shared.otherFingerprint, sums);
  SetLatest(kYtDlpProject, release.version);
}

std::string ReleaseMirror::DenoVersion() { return GetShared().denoVersion; }

void ReleaseMirror::AddDeno(bool goodChecksum, std::string version) {
  Shared& shared = GetShared();
  shared.MakeDeno(sources_.denoBinary);
  if (version.empty()) version = shared.denoVersion;
  const std::string tag = "v" + version;
  const std::string zip = FilePath(kDenoProject, tag, kDenoZip);
  fs::create_directories(fs::path(zip).parent_path());
  fs::remove(zip);
  fs::create_symlink(shared.denoZip, zip);  // 100 MB and more: shared, never changed
  const std::string hash = goodChecksum ? Sha256Of(shared.denoZip) : std::string(64, 'a');
  WriteAll(zip + ".sha256sum", hash + "  " + kDenoZip + "\n");
  SetLatest(kDenoProject, tag);
}

void ReleaseMirror::SetLatest(const std::string& project, const std::string& tag) {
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
  bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x20);
  WriteAll(path, bytes);
}

void ReleaseMirror::Remove(const std::string& project, const std::string& tag, const std::string& name) const {
  fs::remove(FilePath(project, tag, name));
}

void ReleaseMirror::RedirectDownload(const std::string& project, const std::string& tag, const std::string& name,
                                     const std::string& location) {
  Override(DownloadPath(project, tag, name), "return 302 " + location + ";");
  Apply();
}

void ReleaseMirror::StallDownload(const std::string& project, const std::string& tag, const std::string& name) {
  upstream_.Route("/stall",
                  answers::Stall("HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\nConnection: close\r\n\r\nPK"));
  Override(DownloadPath(project, tag, name), "proxy_pass " + upstream_.Url("/stall") + "; proxy_buffering off;");
  Apply();
}

void ReleaseMirror::TruncateDownload(const std::string& project, const std::string& tag, const std::string& name) {
  const std::string bytes = ReadAll(FilePath(project, tag, name));
  const std::string route = "/truncated" + DownloadPath(project, tag, name);
  upstream_.Route(route, answers::Exact("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(bytes.size()) +
                                        "\r\nConnection: close\r\n\r\n" + bytes.substr(0, bytes.size() / 2)));
  Override(DownloadPath(project, tag, name), "proxy_pass " + upstream_.Url(route) + "; proxy_buffering off;");
  Apply();
}

void ReleaseMirror::Override(const std::string& path, const std::string& body) {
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
  for (const auto& [project, tag] : latest_)
    block += "location = /" + project + "/releases/latest { return 302 /" + project + "/releases/tag/" + tag + "; }\n";
  for (const auto& [path, body] : overrides_) block += "location = " + path + " { " + body + " }\n";
  // As github.com does, the download addresses redirect once more (there to
  // another host) before the file comes.
  block +=
      "location ~ ^/([^/]+/[^/]+/releases/download/.+)$ { return 302 /asset/$1; }\n"
      "location ^~ /asset/ { alias " +
      nginx_->Root() + "/; }\n";
  nginx_->Restart(block);
}

}  // namespace testserver
