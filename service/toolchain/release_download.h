#pragma once

#include <cstdint>
#include <string>

// Downloads from a release site as the update helper needs them: https only,
// certificates always checked (a CA file adds to the system's, never
// replaces checking), redirects followed by hand to the site's own host and
// GitHub's release-asset hosts only, each download bounded in size and time.
// The proxy variables (https_proxy, no_proxy) apply as libcurl reads them.
class ReleaseSite {
 public:
  // `siteUrl` like "https://github.com"; `caFile` may be empty.
  ReleaseSite(std::string siteUrl, std::string caFile, long stallSeconds);

  // The tag that PROJECT/releases/latest redirects to (".../releases/tag/TAG").
  bool LatestTag(const std::string& project, std::string& tag, std::string& error) const;

  // PROJECT/releases/download/TAG/NAME into `file`, at most `maxBytes` and
  // `maxSeconds` in all.
  bool Download(const std::string& project, const std::string& tag, const std::string& name, const std::string& file,
                std::uint64_t maxBytes, long maxSeconds, std::string& error) const;

  // Set from a signal handler: a transfer in progress gives up.
  static void Cancel();
  static bool Cancelled();

 private:
  struct Answer;
  bool Get(const std::string& url, const std::string& file, std::uint64_t maxBytes, long maxSeconds, Answer& answer,
           std::string& error) const;
  bool AllowedHop(const std::string& url, std::string& error) const;

  std::string site_;
  std::string siteHost_;
  std::string caFile_;
  long stallSeconds_;
};
