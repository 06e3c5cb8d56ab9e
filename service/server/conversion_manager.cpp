// The queue of conversions: joining a run under way, --jobs, waiting for
// the first tools, failures remembered, eviction, and the service's end.

#include "service/server/conversion_manager.h"

#include <algorithm>
#include <thread>

#include "service/server/conversion_job.h"

namespace {

constexpr std::size_t REMEMBERED_FAILURES = 256;
// How long a file whose address went out, or that was just made, is kept
// from eviction: the program fetches it within seconds.
constexpr auto PROMISE_KEPT = std::chrono::minutes(10);
constexpr int STOP_GRACE_MS = 1000;

}  // namespace

ConversionManager::ConversionManager(ConversionSettings settings, Toolchain& toolchain, FileWork& files,
                                     std::unique_ptr<VideoCache> cache, std::function<void(const std::string&)> log)
    : settings_(std::move(settings)),
      toolchain_(toolchain),
      files_(files),
      cache_(std::move(cache)),
      log_(std::move(log)) {
  EvictToLimit();
}

void ConversionManager::Promise(const std::string& id) {
  const auto now = std::chrono::steady_clock::now();
  promised_[id] = now;
  for (auto it = promised_.begin(); it != promised_.end();)
    it = now - it->second > PROMISE_KEPT ? promised_.erase(it) : std::next(it);
}

bool ConversionManager::Protected(const std::string& id) const {
  if (serving_.count(id)) return true;
  const auto promised = promised_.find(id);
  return promised != promised_.end() && std::chrono::steady_clock::now() - promised->second <= PROMISE_KEPT;
}

void ConversionManager::EvictToLimit() {
  cache_->Evict(
      settings_.cacheSize, [this](const std::string& id) { return Protected(id); },
      [this](const std::string& path) { files_.Post([path] { VideoCache::RemoveTree(path); }); });
}

ConversionManager::~ConversionManager() {
  Shutdown();
  if (releaseSource_ != 0) g_source_remove(releaseSource_);
}

ConversionManager::QueryResult ConversionManager::Request(const std::string& id, std::function<void(bool)> answer) {
  // Whatever the answer, it is this ID's address or nothing at all.
  Promise(id);
  if (cache_->Has(id)) return {QueryResult::Kind::kAddress};
  auto found = jobs_.find(id);
  if (found == jobs_.end()) {
    failures_.erase(id);
    auto job = std::make_unique<Job>();
    job->owner = this;
    job->id = id;
    job->order = nextOrder_++;
    found = jobs_.emplace(id, std::move(job)).first;
    waiting_.push_back(id);
    Pump();
    found = jobs_.find(id);
    if (found == jobs_.end()) return {QueryResult::Kind::kNoVideo};  // it could not even start
  }
  Job& job = *found->second;
  // Waiting behind --jobs or for the tools, there is nothing to learn soon:
  // the address now, so that the program shows its moving band.
  if (!job.running || job.awaitingTools || job.videoFound) return {QueryResult::Kind::kAddress};
  const Token token = nextToken_++;
  job.answerWaiters.emplace(token, std::move(answer));
  return {QueryResult::Kind::kPending, token};
}

FileState ConversionManager::StateOf(const std::string& id) const {
  if (jobs_.count(id)) return FileState::Converting;
  if (cache_->Has(id)) return FileState::Cached;
  const auto failure = failures_.find(id);
  return failure == failures_.end() ? FileState::NotFound : failure->second;
}

bool ConversionManager::WaitForFile(const std::string& id, std::function<void(FileState)> done, Token& token) {
  const auto found = jobs_.find(id);
  if (found == jobs_.end()) return false;
  token = nextToken_++;
  found->second->fileWaiters.emplace(token, std::move(done));
  return true;
}

void ConversionManager::Withdraw(const std::string& id, Token token) {
  const auto found = jobs_.find(id);
  if (found == jobs_.end()) return;
  found->second->answerWaiters.erase(token);
  found->second->fileWaiters.erase(token);
}

std::string ConversionManager::BeginServe(const std::string& id) {
  serving_[id] += 1;
  cache_->MarkServed(id);
  return cache_->FileFor(id);
}

void ConversionManager::EndServe(const std::string& id) {
  const auto found = serving_.find(id);
  if (found != serving_.end() && --found->second == 0) serving_.erase(found);
}

std::vector<RunningJob> ConversionManager::Jobs() const {
  std::vector<const Job*> ordered;
  for (const auto& [id, job] : jobs_) ordered.push_back(job.get());
  std::sort(ordered.begin(), ordered.end(), [](const Job* a, const Job* b) { return a->order < b->order; });
  std::vector<RunningJob> jobs;
  for (const Job* job : ordered) {
    RunningJob running{
        job->id, std::chrono::system_clock::to_time_t(job->startedWall), {}, !job->running, job->awaitingTools};
    for (const auto& stream : job->streams) running.streams.push_back(stream.progress);
    jobs.push_back(std::move(running));
  }
  return jobs;
}

void ConversionManager::Pump() {
  while (running_ < settings_.jobs && !waiting_.empty()) {
    const std::string id = waiting_.front();
    waiting_.pop_front();
    const auto found = jobs_.find(id);
    if (found != jobs_.end()) Launch(*found->second);
  }
}

void ConversionManager::Launch(Job& job) {
  job.running = true;
  running_ += 1;
  job.started = std::chrono::steady_clock::now();
  job.startedWall = std::chrono::system_clock::now();
  // The time limit runs from here, also while the job waits for its tools.
  job.timeout = g_timeout_add_seconds(settings_.jobTimeoutSeconds, OnTimeout, &job);
  if (toolchain_.FirstFetchPending()) {
    // What the system has cannot convert from the site, and a current
    // yt-dlp is on its way: better to wait for it than to fail with the old.
    job.awaitingTools = true;
    toolchain_.WhenCheckEnds([this] { ResumeJobsWaitingForTools(); });
    return;
  }
  Run(job);
}

void ConversionManager::ResumeJobsWaitingForTools() {
  std::vector<std::string> ids;
  for (const auto& [id, job] : jobs_)
    if (job->awaitingTools) ids.push_back(id);
  for (const auto& id : ids) {
    const auto found = jobs_.find(id);
    if (found == jobs_.end() || !found->second->awaitingTools) continue;
    found->second->awaitingTools = false;
    Run(*found->second);
  }
}

void ConversionManager::RememberFailure(const std::string& id, FileState state) {
  if (!failures_.count(id)) failureOrder_.push_back(id);
  failures_[id] = state;
  while (failureOrder_.size() > REMEMBERED_FAILURES) {
    failures_.erase(failureOrder_.front());
    failureOrder_.pop_front();
  }
}

gboolean ConversionManager::ReleaseFinished(gpointer data) {
  auto* self = static_cast<ConversionManager*>(data);
  self->releaseSource_ = 0;
  self->finished_.clear();
  // Their tools are let go: a release replaced meanwhile can go now.
  self->toolchain_.Prune();
  return G_SOURCE_REMOVE;
}

void ConversionManager::Shutdown() {
  // Every run is told at once and given one grace period together.
  for (auto& [id, job] : jobs_) {
    job->ytDlp.BeginStop();
    job->probe.BeginStop();
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(STOP_GRACE_MS);
  const auto allReaped = [this] {
    bool all = true;
    for (auto& [id, job] : jobs_) all = job->ytDlp.Reaped() && job->probe.Reaped() && all;
    return all;
  };
  while (!allReaped() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::vector<JobEnd> ends;
  for (auto& [id, job] : jobs_) {
    if (job->timeout != 0) g_source_remove(job->timeout);
    job->timeout = 0;
    job->ytDlp.FinishStop();
    job->probe.FinishStop();
    if (!job->dir.empty()) VideoCache::RemoveTree(job->dir);
    log_("job " + id + " stopped: the service is ending");
    const double seconds = job->running ? SecondsSince(job->started) : 0.0;
    ends.push_back(JobEnd{id, job->startedWall, JobOutcome::Stopped, seconds, job->exitCode, FailureKind::kStopped,
                          job->lastError.empty() ? "the service ended before the conversion did" : job->lastError,
                          job->solverWarning, DescribeChoice(job->tools.choice)});
    // Whoever still waits is let go, so that nothing stays held.
    auto answers = std::move(job->answerWaiters);
    auto files = std::move(job->fileWaiters);
    for (auto& [token, answer] : answers) answer(false);
    for (auto& [token, done] : files) done(FileState::Failed);
  }
  jobs_.clear();
  waiting_.clear();
  running_ = 0;
  if (endHook_)
    for (const auto& end : ends) endHook_(end);
}
