#pragma once

#include <glib.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "service/report/failure_reason.h"
#include "service/server/child_process.h"
#include "service/server/tools.h"
#include "service/toolchain/managed_release.h"
#include "service/toolchain/tool_choice.h"
#include "service/toolchain/toolchain_status.h"

struct UpdateSettings {
  bool enabled = true;  // --update=auto; false: never a connection
  // Not --update=off: deno may fetch the npm packages of the solver scripts
  // of a yt-dlp without them (the service itself connects only when enabled).
  bool remoteSolver = true;
  std::string offReason;  // why updates are off, for the status page
  unsigned intervalSeconds = 86400;
  std::string releaseSite;  // "https://github.com"
  std::string releaseKey;   // the armored key that signs yt-dlp's lists
  std::string caFile;       // an extra CA for a mirror; empty: none
  std::string helper;       // the program that fetches and verifies
  unsigned stallSeconds = 15;
  bool videoPageIsSite = true;  // the site's own pages: an old yt-dlp does not do
};

// What a job runs with, fixed when it starts. While a job holds it, the
// managed releases it names stay on disk.
struct JobTools {
  ToolChoice choice;
  JobToolSetup setup;
  std::vector<std::shared_ptr<const ManagedRelease>> held;
};

// The yt-dlp and JavaScript runtime the service converts with: the system's
// or given ones, and releases it fetches and verifies itself into
// CACHE/tools, in the background, on the main loop. A check never delays a
// query; a job uses the tools current when it starts.
class Toolchain {
 public:
  Toolchain(UpdateSettings settings, FoundTools system, std::string cacheDir,
            std::function<void(const std::string&)> log);
  ~Toolchain();
  Toolchain(const Toolchain&) = delete;
  Toolchain& operator=(const Toolchain&) = delete;

  // Reads what the service keeps (under the cache's lock), removing what
  // fails its recorded checks; start-up lines go to `notes`.
  void Load(std::vector<std::string>& notes);
  // Plans the checks: now when nothing is kept or the last one is due.
  void Start();
  // Ends a check under way; what it left half done is removed at the next
  // start.
  void Stop();

  const FoundTools& System() const { return system_; }
  JobTools ForJob() const;
  // True while the first yt-dlp is being fetched and what the system has
  // cannot convert from the site: jobs wait for it.
  bool FirstFetchPending() const;
  // `done` once the check under way ends (and its new tools are in use).
  void WhenCheckEnds(std::function<void()> done);
  // A job failed: a newer yt-dlp may mend some failures, so a check comes
  // sooner, at most once an hour (or once per interval when shorter).
  void JobFailed(FailureKind kind);
  // Removes releases no job uses and that are no longer current.
  void Prune();
  ToolchainStatus Status() const;

 private:
  struct Kept {
    std::shared_ptr<const ManagedRelease> release;
    bool bundlesSolver = false;
  };
  void Schedule(std::int64_t at);
  void CheckNow();
  void OnCheckLine(std::string_view line);
  void OnCheckExit(int status);
  void Settle();
  void Rescan(std::string_view tool);
  void SaveLastCheck();
  ToolChoice Choice() const;
  static gboolean OnDue(gpointer data);

  UpdateSettings settings_;
  FoundTools system_;
  std::string cacheDir_;
  std::string toolsDir_;
  std::function<void(const std::string&)> log_;
  std::vector<Kept> ytDlp_;  // newest first
  std::vector<Kept> deno_;   // newest first
  std::unique_ptr<ChildProcess> check_;
  std::unique_ptr<ChildProcess> probe_;
  std::vector<std::string> checkLines_;
  std::vector<std::string> checkErrors_;
  std::vector<std::function<void()>> waiters_;
  std::int64_t lastCheckAt_ = 0;
  bool lastCheckOk_ = true;
  std::string lastCheckResult_;
  std::int64_t nextCheckAt_ = 0;
  std::int64_t lastFailureCheckAt_ = 0;
  guint due_ = 0;
  std::uint64_t toolsBytes_ = 0;  // measured when the folder changes, not at each request
};
