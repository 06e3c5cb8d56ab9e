/*
 * Keeps managed yt-dlp and deno releases under cacheDir/tools and refreshes them by running an
 * update helper on the GLib main loop. Load scans the folder and the last-check record, and Start
 * checks at once or sets a timer. OnDue, JobFailed and Start all lead to CheckNow, which launches
 * the helper as a child process. OnCheckExit parses its output, rescans what it installed, may
 * probe a new yt-dlp, and Settle then prunes, remeasures, reschedules and releases waiters. Jobs
 * hold shared_ptrs to their releases, and Prune deletes only older releases nobody holds.
 */
#include "service/toolchain/toolchain.h"

#include <glib/gstdio.h>

#include <algorithm>
#include <chrono>
#include <string_view>

#include "glib/glib_handles.h"
#include "service/core/log_text.h"
#include "service/core/ytdlp_output.h"

namespace {

constexpr const char* LAST_CHECK_FILE = "last-check";
// Minimum seconds between checks triggered by failed jobs, lowered to the update interval when
// that is shorter.
constexpr std::int64_t FAILURE_CHECK_SPACING = 3600;
// How many of the helper's most recent stderr lines are kept for the failure message.
constexpr std::size_t KEPT_ERROR_LINES = 4;

std::int64_t Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// A newer yt-dlp is what mends these: the site changed under the old one.
bool MendedByNewerYtDlp(FailureKind kind) {
  return kind == FailureKind::kToolsTooOld || kind == FailureKind::kPrivate || kind == FailureKind::kOther;
}

// Splits on single spaces into at most `most` pieces, the last holding the rest of the line.
// Words("TOOL installed 1.2 x", 3) gives TOOL, installed and "1.2 x", and Words("1.2 x",
// 2).front() is then 1.2.
std::vector<std::string_view> Words(std::string_view line, std::size_t most) {
  std::vector<std::string_view> words;
  while (!line.empty() && words.size() + 1 < most) {
    const auto space = line.find(' ');
    words.push_back(line.substr(0, space));
    if (space == std::string_view::npos) return words;
    line.remove_prefix(space + 1);
  }
  if (!line.empty()) words.push_back(line);
  return words;
}

}  // namespace

Toolchain::Toolchain(UpdateSettings settings, FoundTools system, std::string cacheDir,
                     std::function<void(const std::string&)> log)
    : settings_(std::move(settings)),
      system_(std::move(system)),
      cacheDir_(std::move(cacheDir)),
      toolsDir_(cacheDir_ + "/tools"),
      log_(std::move(log)) {}

Toolchain::~Toolchain() { Stop(); }

void Toolchain::Load(std::vector<std::string>& notes) {
  // deno-dir is made here because ForJob hands it to jobs as DENO_DIR.
  g_mkdir_with_parents(toolsDir_.c_str(), 0755);
  g_mkdir_with_parents((toolsDir_ + "/deno-dir").c_str(), 0755);
  std::vector<std::string> removed;
  for (const auto tool : {MANAGED_YT_DLP, MANAGED_DENO}) {
    auto& kept = tool == MANAGED_YT_DLP ? ytDlp_ : deno_;
    for (auto& release : ScanManagedReleases(toolsDir_, tool, removed))
      kept.push_back(Kept{std::make_shared<const ManagedRelease>(std::move(release)), false});
  }
  for (const auto& line : removed) notes.push_back("managed tools: " + LogSafe(line, 300));
  // Only the newest of each is used from now on; no job holds the others.
  Prune();
  // Solver bundling is asked only of the newest release, and only when its version has the runtime
  // flags. Otherwise the flag stays false.
  if (!ytDlp_.empty() && VersionAtLeast(ytDlp_.front().release->version, JS_RUNTIME_FLAGS_SINCE))
    ytDlp_.front().bundlesSolver = AskBundlesSolver(ytDlp_.front().release->command);

  GCharPtr contents;
  {
    gchar* raw = nullptr;
    if (g_file_get_contents((toolsDir_ + "/" + LAST_CHECK_FILE).c_str(), &raw, nullptr, nullptr)) contents.reset(raw);
  }
  if (contents) {
    std::string_view text = contents.get();
    while (!text.empty()) {
      const std::string_view line = text.substr(0, text.find('\n'));
      text.remove_prefix(std::min(text.size(), line.size() + 1));
      // The record is key=value lines, and unknown lines are ignored. A missing file leaves the
      // defaults: never checked, ok.
      if (line.starts_with("at=")) lastCheckAt_ = g_ascii_strtoll(std::string(line.substr(3)).c_str(), nullptr, 10);
      if (line.starts_with("ok=")) lastCheckOk_ = line.substr(3) == "1";
      if (line.starts_with("result=")) lastCheckResult_ = std::string(line.substr(7));
    }
  }

  toolsBytes_ = ManagedToolsBytes(toolsDir_);
  for (const auto& kept : ytDlp_)
    notes.push_back("managed yt-dlp: " + kept.release->version + " at " + LogSafe(kept.release->dir, 200) +
                    (kept.bundlesSolver ? ", solver scripts bundled" : ""));
  for (const auto& kept : deno_)
    notes.push_back("managed deno: " + kept.release->version + " at " + LogSafe(kept.release->dir, 200));
  notes.push_back("in use: " + DescribeChoice(Choice()));
  if (!FitForSite(Choice(), settings_.remoteSolver)) {
    notes.push_back(std::string("warning: the video site needs yt-dlp ") + std::string(JS_RUNTIME_FLAGS_SINCE) +
                    " or newer with deno 2.3+ or node 22+; local pages still convert. " +
                    (settings_.enabled ? "The service fetches them itself into " + LogSafe(toolsDir_, 200) + "."
                                       : "The service keeps them itself unless --update=off. By hand: pipx install "
                                         "'yt-dlp[default]' (plain yt-dlp brings no solver scripts) and deno or "
                                         "node 22; for the packaged service, into /usr/local/bin."));
  }
  if (!settings_.enabled) {
    notes.push_back("updates: off (" + settings_.offReason + ")");
  } else {
    notes.push_back("updates: from " + LogSafe(settings_.releaseSite, 200) + " every " +
                    std::to_string(settings_.intervalSeconds) + " s, into " + LogSafe(toolsDir_, 200));
  }
}

void Toolchain::Start() {
  if (!settings_.enabled) return;
  // With the last check at 1000 and interval 86400, due is 87400, and before then only a timer is
  // set. A check runs at once when no yt-dlp is kept and none was given, or no check was ever
  // recorded.
  const bool nothingKept = ytDlp_.empty() && !system_.ytDlpGiven;
  const std::int64_t due = lastCheckAt_ + settings_.intervalSeconds;
  if (nothingKept || lastCheckAt_ == 0 || due <= Now())
    CheckNow();
  else
    Schedule(due);
}

void Toolchain::Stop() {
  // Pending waiters are discarded without being called.
  if (due_ != 0) g_source_remove(due_);
  due_ = 0;
  check_.reset();
  probe_.reset();
  waiters_.clear();
}

void Toolchain::Schedule(std::int64_t at) {
  if (due_ != 0) g_source_remove(due_);
  nextCheckAt_ = at;
  // The wait is at least one second and clamped to G_MAXUINT / 2 so the guint cast cannot wrap. A
  // due time already past fires after 1 s.
  const std::int64_t wait = std::max<std::int64_t>(1, at - Now());
  due_ = g_timeout_add_seconds(static_cast<guint>(std::min<std::int64_t>(wait, G_MAXUINT / 2)), OnDue, this);
}

gboolean Toolchain::OnDue(gpointer data) {
  auto* self = static_cast<Toolchain*>(data);
  // Returning G_SOURCE_REMOVE destroys this timer, so due_ is zeroed first to keep CheckNow or
  // Schedule from removing it again.
  self->due_ = 0;
  self->CheckNow();
  return G_SOURCE_REMOVE;
}

ToolChoice Toolchain::Choice() const {
  ManagedTools managed;
  if (!ytDlp_.empty()) {
    managed.ytDlp = ytDlp_.front().release.get();
    managed.ytDlpBundlesSolver = ytDlp_.front().bundlesSolver;
  }
  if (!deno_.empty()) managed.deno = deno_.front().release.get();
  return ChooseTools(system_, managed);
}

void Toolchain::CheckNow() {
  // Only one child at a time: no new check starts while the helper or the probe runs.
  if (!settings_.enabled || check_ || probe_) return;
  const bool wantYtDlp = !system_.ytDlpGiven;
  const bool wantDeno = NeedsManagedDeno(system_, Choice());
  // There is nothing to fetch when yt-dlp comes from an option and no managed deno is needed.
  if (!wantYtDlp && !wantDeno) return;
  std::vector<std::string> argv = {settings_.helper, "--tools=" + toolsDir_, "--release-site=" + settings_.releaseSite,
                                   "--release-key=" + settings_.releaseKey,
                                   "--stall-timeout=" + std::to_string(settings_.stallSeconds)};
  if (!settings_.caFile.empty()) argv.push_back("--ca-file=" + settings_.caFile);
  if (!wantYtDlp) argv.push_back("--no-yt-dlp");
  // The newer-than options pass the versions already kept, for the helper to compare against.
  if (wantYtDlp && !ytDlp_.empty()) argv.push_back("--yt-dlp-newer-than=" + ytDlp_.front().release->version);
  if (wantDeno) {
    argv.push_back("--deno");
    if (!deno_.empty()) argv.push_back("--deno-newer-than=" + deno_.front().release->version);
  }
  checkLines_.clear();
  checkErrors_.clear();
  if (due_ != 0) g_source_remove(due_);
  due_ = 0;
  nextCheckAt_ = 0;
  check_ = std::make_unique<ChildProcess>();
  ChildProcess::Handlers handlers;
  // Only the first 8 stdout lines, each cut to 1000 characters, are kept. stderr keeps a rolling
  // window of the last KEPT_ERROR_LINES.
  handlers.stdoutLine = [this](std::string_view line) {
    if (checkLines_.size() < 8) checkLines_.emplace_back(line.substr(0, 1000));
  };
  handlers.stderrLine = [this](std::string_view line) {
    checkErrors_.emplace_back(line.substr(0, 1000));
    if (checkErrors_.size() > KEPT_ERROR_LINES) checkErrors_.erase(checkErrors_.begin());
  };
  handlers.exited = [this](int status) { OnCheckExit(status); };
  std::string error;
  // A helper that cannot start is recorded as a failed check. Settle still runs, so the next check
  // is scheduled and waiters are released.
  if (!check_->Start(argv, toolsDir_, 0, std::move(handlers), error)) {
    check_.reset();
    lastCheckAt_ = Now();
    lastCheckOk_ = false;
    lastCheckResult_ = "cannot start " + settings_.helper + ": " + error;
    log_("toolchain check failed: " + LogSafe(lastCheckResult_, 300));
    SaveLastCheck();
    Settle();
  }
}

void Toolchain::Rescan(std::string_view tool) {
  auto& kept = tool == MANAGED_YT_DLP ? ytDlp_ : deno_;
  std::vector<std::string> removed;
  std::vector<Kept> fresh;
  // Runs on the loop, right after the helper verified what it installed:
  // the files were hashed moments ago, the markers say so.
  for (auto& release : ScanManagedReleases(toolsDir_, tool, removed, KeptFileCheck::kTrustMarker)) {
    const auto known =
        std::find_if(kept.begin(), kept.end(), [&](const Kept& k) { return k.release->version == release.version; });
    // A job may hold the one already known: keep that very object.
    fresh.push_back(known != kept.end() ? *known
                                        : Kept{std::make_shared<const ManagedRelease>(std::move(release)), false});
  }
  // Reusing the old Kept keeps its bundlesSolver flag and the shared_ptr jobs hold, so Prune's
  // use_count still counts them. New versions start with bundlesSolver false.
  kept = std::move(fresh);
  for (const auto& line : removed) log_("managed tools: " + LogSafe(line, 300));
}

void Toolchain::OnCheckExit(int status) {
  bool refused = false;
  bool newYtDlp = false;
  std::string result;
  // Lines read TOOL installed VERSION..., TOOL current VERSION, or TOOL followed by any other
  // word, which is a refusal carrying its reason. Other tools and lines under three words are
  // skipped.
  for (const auto& line : checkLines_) {
    const auto words = Words(line, 3);
    if (words.size() < 3 || (words[0] != MANAGED_YT_DLP && words[0] != MANAGED_DENO)) continue;
    if (!result.empty()) result += "; ";
    if (words[1] == "installed") {
      const auto version = Words(words[2], 2).front();
      result += std::string(words[0]) + " " + std::string(version) + " fetched and verified";
      Rescan(words[0]);
      if (words[0] == MANAGED_YT_DLP) newYtDlp = true;
    } else if (words[1] == "current") {
      result += std::string(words[0]) + " " + std::string(words[2]) + " is current";
    } else {
      refused = true;
      result += std::string(words[0]) + " refused: " + std::string(words[2]);
    }
  }
  // A run with no recognized line counts as refused and is reported with the exit code and the
  // latest stderr line.
  if (result.empty()) {
    refused = true;
    result = "the check ended without an answer (exit " + std::to_string(ExitCodeOf(status)) + ")";
    if (!checkErrors_.empty()) result += ": " + checkErrors_.back();
  }
  lastCheckAt_ = Now();
  // The check is ok only when nothing was refused and the helper exited with 0.
  lastCheckOk_ = !refused && ExitCodeOf(status) == 0;
  lastCheckResult_ = LogSafe(result, 1000);
  log_("toolchain check: " + lastCheckResult_);
  SaveLastCheck();
  // The handler may end the child's object: nothing of it is used after this.
  check_.reset();

  if (newYtDlp && !ytDlp_.empty() && VersionAtLeast(ytDlp_.front().release->version, JS_RUNTIME_FLAGS_SINCE)) {
    // Whether the new release bundles the solver scripts decides the runtime:
    // asked of it before the next job uses it.
    auto release = ytDlp_.front().release;
    std::vector<std::string> argv = release->command;
    argv.insert(argv.end(), {"-v", "--ignore-config", "--no-update"});
    // The stderr text sits in a shared string so the copied handlers all reach it. It stops
    // growing past 16384 characters.
    auto debug = std::make_shared<std::string>();
    probe_ = std::make_unique<ChildProcess>();
    ChildProcess::Handlers handlers;
    handlers.stderrLine = [debug](std::string_view line) {
      if (debug->size() < 16384) debug->append(line).append("\n");
    };
    // Matching on the release pointer finds the right entry even if ytDlp_ changed meanwhile. If
    // that release was dropped, nothing is updated.
    handlers.exited = [this, release, debug](int) {
      for (auto& kept : ytDlp_)
        if (kept.release == release) kept.bundlesSolver = BundlesSolverScripts(*debug);
      probe_.reset();
      Settle();
    };
    std::string error;
    // Once the probe starts, its exit handler calls Settle, so this returns to avoid settling
    // twice. If it cannot start, bundlesSolver stays false.
    if (probe_->Start(argv, toolsDir_, 0, std::move(handlers), error)) return;
    probe_.reset();
  }
  Settle();
}

void Toolchain::Settle() {
  log_("in use: " + DescribeChoice(Choice()));
  Prune();
  toolsBytes_ = ManagedToolsBytes(toolsDir_);
  if (settings_.enabled) Schedule(lastCheckAt_ + settings_.intervalSeconds);
  // Waiters are moved out before being called, so a callback that adds a waiter does not change
  // the list being run.
  auto waiters = std::move(waiters_);
  waiters_.clear();
  for (auto& done : waiters) done();
}

void Toolchain::SaveLastCheck() {
  const std::string text = "at=" + std::to_string(lastCheckAt_) + "\nok=" + (lastCheckOk_ ? "1" : "0") +
                           "\nresult=" + LogSafe(lastCheckResult_, 1000) + "\n";
  g_file_set_contents((toolsDir_ + "/" + LAST_CHECK_FILE).c_str(), text.c_str(), static_cast<gssize>(text.size()),
                      nullptr);
}

JobTools Toolchain::ForJob() const {
  JobTools tools;
  tools.choice = Choice();
  tools.setup = JobToolSetupFor(tools.choice, settings_.remoteSolver, toolsDir_ + "/deno-dir");
  // kManaged implies the list is non-empty, since Choice takes a managed release only from
  // front(). The held pointers keep use_count above 1, so Prune leaves these on disk.
  if (tools.choice.ytDlpOrigin == ToolOrigin::kManaged) tools.held.push_back(ytDlp_.front().release);
  if (tools.choice.runtimeOrigin == ToolOrigin::kManaged) tools.held.push_back(deno_.front().release);
  return tools;
}

bool Toolchain::FirstFetchPending() const {
  // Only while a check or probe runs with no managed yt-dlp kept and none given. It is then true
  // when the system has no yt-dlp, or has one that is too old while pages come from the site.
  if (!settings_.enabled || (!check_ && !probe_) || !ytDlp_.empty() || system_.ytDlpGiven) return false;
  return !system_.ytDlp.found || (settings_.videoPageIsSite && system_.ytDlp.tooOld);
}

void Toolchain::WhenCheckEnds(std::function<void()> done) {
  if (!check_ && !probe_) {
    done();
    return;
  }
  waiters_.push_back(std::move(done));
}

void Toolchain::JobFailed(FailureKind kind) {
  if (!settings_.enabled || check_ || probe_ || !MendedByNewerYtDlp(kind)) return;
  // With interval 86400 the spacing is 3600. If the last check was at 10000 and a job fails at
  // 12000, 2000 < 3600, so no check runs.
  const std::int64_t spacing = std::min<std::int64_t>(settings_.intervalSeconds, FAILURE_CHECK_SPACING);
  const std::int64_t since = std::max(lastCheckAt_, lastFailureCheckAt_);
  if (Now() - since < spacing) return;
  lastFailureCheckAt_ = Now();
  log_("toolchain check: a job failed in a way a newer yt-dlp may mend");
  CheckNow();
}

void Toolchain::Prune() {
  // The first entry of each list, the newest, is always skipped. An older one is deleted when
  // use_count is 1, meaning only this list still holds it.
  for (auto* kept : {&ytDlp_, &deno_}) {
    for (auto it = kept->begin(); it != kept->end();) {
      // The newest stays; an older one goes once no job holds it.
      if (it != kept->begin() && it->release.use_count() == 1) {
        RemoveManagedRelease(*it->release);
        it = kept->erase(it);
      } else {
        ++it;
      }
    }
  }
}

ToolchainStatus Toolchain::Status() const {
  ToolchainStatus status;
  status.choice = Choice();
  status.fitForSite = FitForSite(status.choice, settings_.remoteSolver);
  status.updatesOn = settings_.enabled;
  status.updatesOff = settings_.offReason;
  status.releaseSite = settings_.releaseSite;
  // checking covers both the helper and the yt-dlp probe.
  status.checking = check_ || probe_;
  status.fetchingFirst = FirstFetchPending();
  status.lastCheckAt = lastCheckAt_;
  status.lastCheckOk = lastCheckOk_;
  status.lastCheckResult = lastCheckResult_;
  status.nextCheckAt = nextCheckAt_;
  status.toolsDir = toolsDir_;
  status.toolsBytes = toolsBytes_;
  return status;
}
