/*
 * Runs a program through GLib with stdin from /dev/null and nonblocking pipes for its stdout and
 * stderr, splits that output into lines for the caller's handlers, and reports its wait status
 * once. Start registers two fd sources and a child watch, each holding `this`; OnReadable drains
 * one pipe until it would block or ends, and OnExit drains and closes both before calling the
 * exited handler. StopNow sends SIGTERM to the whole process group, waits up to the grace period,
 * then sends SIGKILL and reaps. The destructor removes every source it still holds, so no callback
 * runs on a destroyed object.
 */
#include "service/child_process.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "glib/glib_handles.h"

namespace {

// An unterminated line reaching this many bytes is delivered cut to this size and the rest of the
// buffer is dropped.
constexpr std::size_t MAX_LINE = 64 * 1024;

struct ChildSetup {
  std::uint64_t fileSizeLimit;
};

// Runs in the child between fork and exec: only async-signal-safe calls.
void SetUpChild(gpointer data) {
  // Points into Start's frame, which the forked child still has as its own copy.
  const auto* setup = static_cast<const ChildSetup*>(data);
  // Own process group, so that SignalGroup also reaches everything the program starts.
  setpgid(0, 0);
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  sigset_t none;
  sigemptyset(&none);
  // The child would otherwise inherit the parent's blocked signals and ignored dispositions.
  sigprocmask(SIG_SETMASK, &none, nullptr);
  signal(SIGINT, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
  signal(SIGPIPE, SIG_DFL);
  const rlimit noCore{0, 0};
  setrlimit(RLIMIT_CORE, &noCore);
  // Zero means no limit; otherwise any file write past the limit fails.
  if (setup->fileSizeLimit > 0) {
    const rlimit size{static_cast<rlim_t>(setup->fileSizeLimit), static_cast<rlim_t>(setup->fileSizeLimit)};
    setrlimit(RLIMIT_FSIZE, &size);
  }
}

}  // namespace

int ExitCodeOf(int waitStatus) {
  if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
  // Example: a child ended by SIGKILL (9) yields 137.
  if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
  // Stopped or continued statuses yield -1.
  return -1;
}

ChildProcess::~ChildProcess() {
  if (running()) StopNow(0);
  if (watch_ != 0) g_source_remove(watch_);
  ClosePipe(out_);
  ClosePipe(err_);
}

bool ChildProcess::Start(const std::vector<std::string>& argv, const std::string& workingDir,
                         std::uint64_t fileSizeLimit, Handlers handlers, std::string& error,
                         const std::vector<std::pair<std::string, std::string>>& environment) {
  GStrvPtr envp(g_get_environ());
  // Each pair overrides or adds one variable of the inherited environment.
  for (const auto& [name, value] : environment)
    envp.reset(g_environ_setenv(envp.release(), name.c_str(), value.c_str(), TRUE));
  std::vector<char*> raw;
  // The pointers point into argv's strings, which must outlive the spawn call.
  for (const auto& arg : argv) raw.push_back(const_cast<char*>(arg.c_str()));
  raw.push_back(nullptr);
  ChildSetup setup{fileSizeLimit};
  GPid pid = 0;
  int outFd = -1;
  int errFd = -1;
  GError* rawError = nullptr;
  const auto flags =
      static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDIN_FROM_DEV_NULL | G_SPAWN_CLOEXEC_PIPES);
  // An empty workingDir keeps the parent's current directory.
  if (!g_spawn_async_with_pipes_and_fds(workingDir.empty() ? nullptr : workingDir.c_str(), raw.data(), envp.get(),
                                        flags, SetUpChild, &setup, -1, -1, -1, nullptr, nullptr, 0, &pid, nullptr,
                                        &outFd, &errFd, &rawError)) {
    GErrorPtr failure(rawError);
    error = failure->message;
    return false;
  }
  pid_ = pid;
  // The child set its group itself; doing it here too closes the window in
  // which a signal to the group could miss it.
  setpgid(pid_, pid_);
  handlers_ = std::move(handlers);
  out_.fd = outFd;
  err_.fd = errFd;
  for (Pipe* pipe : {&out_, &err_}) {
    g_unix_set_fd_nonblocking(pipe->fd, TRUE, nullptr);
    pipe->source = g_unix_fd_add(pipe->fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), OnReadable, this);
  }
  // With G_SPAWN_DO_NOT_REAP_CHILD the child watch does the reaping and reports the status.
  watch_ = g_child_watch_add(pid_, OnExit, this);
  return true;
}

void ChildProcess::SignalGroup(int signal) const {
  if (pid_ > 0) kill(-pid_, signal);
}

void ChildProcess::StopNow(int graceMs) {
  if (pid_ <= 0) return;
  // Removing the watch keeps OnExit from running for a child that StopNow reaps itself.
  if (watch_ != 0) {
    g_source_remove(watch_);
    watch_ = 0;
  }
  SignalGroup(SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(graceMs);
  // True when the watch has already reaped the child, so waitpid must not be called on its pid.
  bool reaped = exited_;
  while (std::chrono::steady_clock::now() < deadline) {
    if (!reaped && waitpid(pid_, nullptr, WNOHANG) == pid_) reaped = true;
    // Probing with signal 0 fails once no group member is left, ending the wait early. With
    // graceMs 0 the loop is skipped: SIGKILL at once.
    if (reaped && kill(-pid_, 0) != 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  SignalGroup(SIGKILL);
  // Blocks until the child is reaped, so no zombie remains.
  if (!reaped) waitpid(pid_, nullptr, 0);
  exited_ = true;
}

void ChildProcess::ClosePipe(Pipe& pipe) {
  if (pipe.source != 0) g_source_remove(pipe.source);
  pipe.source = 0;
  if (pipe.fd >= 0) close(pipe.fd);
  pipe.fd = -1;
}

void ChildProcess::Deliver(bool isStdout, std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  const auto& handler = isStdout ? handlers_.stdoutLine : handlers_.stderrLine;
  if (handler) handler(line);
}

bool ChildProcess::Drain(Pipe& pipe, bool isStdout) {
  char buffer[16384];
  while (pipe.fd >= 0) {
    const ssize_t got = read(pipe.fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    // Everything available is read; the fd source stays installed.
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    // End of file or a read error: a partial last line is still delivered.
    if (got <= 0) {
      if (!pipe.pending.empty()) Deliver(isStdout, pipe.pending);
      pipe.pending.clear();
      return false;
    }
    pipe.pending.append(buffer, static_cast<std::size_t>(got));
    std::size_t start = 0;
    for (std::size_t end; (end = pipe.pending.find('\n', start)) != std::string::npos; start = end + 1)
      Deliver(isStdout, std::string_view(pipe.pending).substr(start, end - start));
    // Only the unterminated tail stays buffered.
    pipe.pending.erase(0, start);
    // A line without end that grows without bound is cut, not kept.
    if (pipe.pending.size() > MAX_LINE) {
      Deliver(isStdout, std::string_view(pipe.pending).substr(0, MAX_LINE));
      pipe.pending.clear();
    }
  }
  return false;
}

gboolean ChildProcess::OnReadable(gint fd, GIOCondition, gpointer data) {
  auto* self = static_cast<ChildProcess*>(data);
  Pipe& pipe = fd == self->out_.fd ? self->out_ : self->err_;
  if (self->Drain(pipe, &pipe == &self->out_)) return G_SOURCE_CONTINUE;
  // Returning G_SOURCE_REMOVE removes the source, so its id is cleared instead of being removed
  // again.
  pipe.source = 0;
  close(pipe.fd);
  pipe.fd = -1;
  return G_SOURCE_REMOVE;
}

void ChildProcess::OnExit(GPid, gint status, gpointer data) {
  auto* self = static_cast<ChildProcess*>(data);
  self->watch_ = 0;
  self->exited_ = true;
  // Whatever the program wrote before it ended is still in the pipes; a
  // child of it that still holds them open is not waited for.
  self->Drain(self->out_, true);
  self->Drain(self->err_, false);
  self->ClosePipe(self->out_);
  self->ClosePipe(self->err_);
  // Moved out before the call, so the exited handler runs at most once.
  auto exited = std::move(self->handlers_.exited);
  if (exited) exited(status);
}
