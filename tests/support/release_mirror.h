#pragma once

// A local stand-in for GitHub's release pages, for the tools the service
// keeps: nginx over TLS on 127.0.0.1 with a CA made at test time, GitHub's
// paths and redirects (PROJECT/releases/latest answers 302 to
// .../releases/tag/TAG; PROJECT/releases/download/TAG/NAME answers 302 to
// /asset/..., where the file is), yt-dlp "releases" built from the current
// yt-dlp's Python tree with zipapp and their SHA2-256SUMS signed with a
// throwaway OpenPGP key, and deno's release zip made from a deno binary.
//
//   ReleaseMirror mirror(ReleaseMirror::SourcesIn(YT_TEST_TOOLS_DIR));
//   mirror.AddYtDlp({"2099.01.01"});
//   helper --release-site=mirror.Url() --ca-file=mirror.CaFile() --release-key=mirror.ReleaseKeyFile()
//
// The CA, the keys and the built files are made once per test program and
// shared by every mirror in it, or kept in a cache folder for the next
// program. The first mirror made decides the cache folder.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/nginx_server.h"
#include "tests/support/test_http_server.h"

namespace testserver {

class ReleaseMirror {
 public:
  struct Sources {
    std::string ytDlpPackageDir;  // a folder holding yt_dlp/ (dist-packages of Debian's package)
    std::string denoBinary;
    // Where the CA, the keys and the built files are kept for the next test
    // program (one a day); empty: made for this program only.
    std::string cacheDir;
  };
  // The sources under scripts/install-deps.sh's test tools folder.
  static Sources SourcesIn(const std::string& testToolsDir, const std::string& cacheDir = "");
  // Why no mirror can be made here (a tool or source is missing); empty when
  // it can.
  static std::string Unavailable(const Sources& sources);

  static constexpr const char* kYtDlpProject = "yt-dlp/yt-dlp";
  static constexpr const char* kDenoProject = "denoland/deno";

  enum class Signer { Release, Other, None };
  struct YtDlpRelease {
    YtDlpRelease(std::string version, std::string fileVersion = "", Signer signer = Signer::Release, bool listed = true)
        : version(std::move(version)), fileVersion(std::move(fileVersion)), signer(signer), listed(listed) {}
    std::string version;      // the tag
    std::string fileVersion;  // what the file answers to --version; the tag when empty
    Signer signer;
    bool listed;  // SHA2-256SUMS has the file's line
  };

  explicit ReleaseMirror(Sources sources);
  ~ReleaseMirror();
  ReleaseMirror(const ReleaseMirror&) = delete;
  ReleaseMirror& operator=(const ReleaseMirror&) = delete;

  // --release-site, --ca-file and --release-key for the helper.
  std::string Url() const;
  static std::string CaFile();
  static std::string ReleaseKeyFile();  // the throwaway key's public half, armored
  static std::string ReleaseKeyFingerprint();
  static std::string OtherKeyFile();  // a second throwaway key
  static std::string OtherKeyFingerprint();

  // Publishes a release and makes it the latest of its project.
  void AddYtDlp(const YtDlpRelease& release);
  // deno's zip and .sha256sum; the binary answers with its own version, so
  // the tag is that version unless told (a wrong version fails the helper's
  // --version check). `goodChecksum` false lists another hash.
  void AddDeno(bool goodChecksum = true, std::string version = "");
  static std::string DenoVersion();
  // Which tag PROJECT/releases/latest redirects to.
  void SetLatest(const std::string& project, const std::string& tag);

  // The served file for PROJECT/releases/download/TAG/NAME.
  std::string FilePath(const std::string& project, const std::string& tag, const std::string& name) const;
  // Changes one byte in the middle of it.
  void Tamper(const std::string& project, const std::string& tag, const std::string& name) const;
  // Removes it (404).
  void Remove(const std::string& project, const std::string& tag, const std::string& name) const;

  // How PROJECT/releases/download/TAG/NAME misbehaves from now on:
  // redirect to `location` (e.g. an http:// or a foreign host's address)...
  void RedirectDownload(const std::string& project, const std::string& tag, const std::string& name,
                        const std::string& location);
  // ...send the head and a little of the body, then nothing...
  void StallDownload(const std::string& project, const std::string& tag, const std::string& name);
  // ...or announce the whole length and close after half the body.
  void TruncateDownload(const std::string& project, const std::string& tag, const std::string& name);

  // "METHOD PATH STATUS" per request served so far.
  std::string AccessLog() const;
  int Port() const;

 private:
  void Apply();
  void Override(const std::string& path, const std::string& body);
  std::string DownloadPath(const std::string& project, const std::string& tag, const std::string& name) const;

  Sources sources_;
  TestHttpServer upstream_;  // the misbehaving answers, behind nginx
  std::unique_ptr<NginxServer> nginx_;
  std::vector<std::pair<std::string, std::string>> latest_;     // project, tag
  std::vector<std::pair<std::string, std::string>> overrides_;  // path, location block body
};

}  // namespace testserver
