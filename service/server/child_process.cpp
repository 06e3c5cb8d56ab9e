#include "service/server/child_process.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "glib/glib_handles.h"

namespace {

constexpr std::size_t MAX_LINE = 64 * 1024;
// What one wake-up of the main loop reads from a pipe at most, so that a
// child that writes without pause cannot hold the loop.
constexpr std::size_t MAX_READ_PER_WAKE = 256 * 1024;

// The guard ends the whole group when told so, or when the service dies.
constexpr int KILL_GROUP_SIGNAL = SIGUSR2;

struct ChildSetup {
  std::uint64_t fileSizeLimit;
  pid_t service;
};

// The guard's life, in the child of the fork, until it ends: only
// async-signal-safe calls. It is the program's parent and the reaper of
// every process the program leaves behind; the program leads a process
// group of its own. Signals the service sends the guard go to that group;
// KILL_GROUP_SIGNAL, which the kernel also sends when the service dies
// whatever way, kills it. The group is signalled only while its leader is
// unreaped, so its ID cannot have passed to another process. Once the
// program has ended, the rest of its group is killed, every descendant
// reaped, and the guard ends as the program did.
[[noreturn]] void GuardProgram(pid_t program, const sigset_t& handled) {
  // The service reads the program's output, not the guard's.
  const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  for (int fd = 0; fd <= 2; ++fd) dup2(null, fd);
  syscall(SYS_close_range, 3, ~0u, 0);

  bool programEnded = false;
  siginfo_t ended{};
  while (!programEnded) {
    siginfo_t info{};
    const int sig = sigwaitinfo(&handled, &info);
    if (sig < 0) continue;
    if (sig == SIGCHLD) {
      // Peek without reaping: the program's unreaped zombie keeps its group's ID.
      siginfo_t state{};
      if (waitid(P_PID, static_cast<id_t>(program), &state, WEXITED | WNOHANG | WNOWAIT) == 0 &&
          state.si_pid == program) {
        ended = state;
        programEnded = true;
      }
      continue;
    }
    kill(-program, sig == KILL_GROUP_SIGNAL ? SIGKILL : sig);
  }
  kill(-program, SIGKILL);
  // Everything the program started comes to the guard, its subreaper.
  while (true) {
    const pid_t reaped = waitpid(-1, nullptr, 0);
    if (reaped < 0 && errno == ECHILD) break;
  }
  if (ended.si_code == CLD_EXITED) _exit(ended.si_status);
  signal(ended.si_status, SIG_DFL);
  sigset_t all;
  sigfillset(&all);
  sigprocmask(SIG_UNBLOCK, &all, nullptr);
  kill(getpid(), ended.si_status);
  _exit(128 + ended.si_status);
}

// Runs in the child between fork and exec: only async-signal-safe calls.
// The child becomes the guard and forks the program, which returns from
// here to be executed.
void SetUpChild(gpointer data) {
  const auto* setup = static_cast<const ChildSetup*>(data);
  setpgid(0, 0);
  const rlimit noCore{0, 0};
  setrlimit(RLIMIT_CORE, &noCore);
  sigset_t handled;
  sigemptyset(&handled);
  for (const int sig : {SIGCHLD, SIGTERM, SIGINT, SIGHUP, KILL_GROUP_SIGNAL}) sigaddset(&handled, sig);
  sigprocmask(SIG_BLOCK, &handled, nullptr);
  prctl(PR_SET_PDEATHSIG, KILL_GROUP_SIGNAL);
  // The service may have died before the line above.
  if (getppid() != setup->service) _exit(127);
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  const pid_t program = fork();
  if (program < 0) _exit(127);
  if (program > 0) {
    setpgid(program, program);
    GuardProgram(program, handled);
  }

  setpgid(0, 0);
  prctl(PR_SET_PDEATHSIG, 0);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  signal(SIGINT, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
  signal(SIGPIPE, SIG_DFL);
  if (setup->fileSizeLimit > 0) {
    const rlimit size{static_cast<rlim_t>(setup->fileSizeLimit), static_cast<rlim_t>(setup->fileSizeLimit)};
    setrlimit(RLIMIT_FSIZE, &size);
  }
}

}  // namespace

int ExitCodeOf(int waitStatus) {
  if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
  if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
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
  for (const auto& [name, value] : environment)
    envp.reset(g_environ_setenv(envp.release(), name.c_str(), value.c_str(), TRUE));
  std::vector<char*> raw;
  for (const auto& arg : argv) raw.push_back(const_cast<char*>(arg.c_str()));
  raw.push_back(nullptr);
  ChildSetup setup{fileSizeLimit, getpid()};
  GPid pid = 0;
  int outFd = -1;
  int errFd = -1;
  GError* rawError = nullptr;
  const auto flags =
      static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDIN_FROM_DEV_NULL | G_SPAWN_CLOEXEC_PIPES);
  if (!g_spawn_async_with_pipes_and_fds(workingDir.empty() ? nullptr : workingDir.c_str(), raw.data(), envp.get(),
                                        flags, SetUpChild, &setup, -1, -1, -1, nullptr, nullptr, 0, &pid, nullptr,
                                        &outFd, &errFd, &rawError)) {
    GErrorPtr failure(rawError);
    error = failure->message;
    return false;
  }
  pid_ = pid;
  handlers_ = std::move(handlers);
  out_.fd = outFd;
  err_.fd = errFd;
  for (Pipe* pipe : {&out_, &err_}) {
    g_unix_set_fd_nonblocking(pipe->fd, TRUE, nullptr);
    pipe->source = g_unix_fd_add(pipe->fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), OnReadable, this);
  }
  watch_ = g_child_watch_add(pid_, OnExit, this);
  return true;
}

void ChildProcess::SignalGroup(int signal) const {
  // The guard forwards it; once the guard is reaped there is no group left
  // to signal, and its ID may be another's.
  if (pid_ > 0 && !exited_) kill(pid_, signal == SIGKILL ? KILL_GROUP_SIGNAL : signal);
}

void ChildProcess::BeginStop() {
  if (pid_ <= 0 || exited_) return;
  if (watch_ != 0) {
    g_source_remove(watch_);
    watch_ = 0;
  }
  SignalGroup(SIGTERM);
}

bool ChildProcess::Reaped() {
  if (pid_ <= 0 || exited_) return true;
  if (waitpid(pid_, nullptr, WNOHANG) != pid_) return false;
  exited_ = true;
  return true;
}

void ChildProcess::FinishStop() {
  if (Reaped()) return;
  SignalGroup(SIGKILL);
  // The guard ends once it has reaped the whole group.
  waitpid(pid_, nullptr, 0);
  exited_ = true;
}

void ChildProcess::StopNow(int graceMs) {
  BeginStop();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(graceMs);
  while (!Reaped() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  FinishStop();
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

bool ChildProcess::Drain(Pipe& pipe, bool isStdout, std::size_t most) {
  char buffer[16384];
  for (std::size_t taken = 0; pipe.fd >= 0;) {
    if (taken >= most) return true;
    const ssize_t got = read(pipe.fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (got <= 0) {
      if (!pipe.pending.empty()) Deliver(isStdout, pipe.pending);
      pipe.pending.clear();
      return false;
    }
    taken += static_cast<std::size_t>(got);
    pipe.pending.append(buffer, static_cast<std::size_t>(got));
    std::size_t start = 0;
    for (std::size_t end; (end = pipe.pending.find('\n', start)) != std::string::npos; start = end + 1)
      Deliver(isStdout, std::string_view(pipe.pending).substr(start, end - start));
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
  if (self->Drain(pipe, &pipe == &self->out_, MAX_READ_PER_WAKE)) return G_SOURCE_CONTINUE;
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
  self->Drain(self->out_, true, SIZE_MAX);
  self->Drain(self->err_, false, SIZE_MAX);
  self->ClosePipe(self->out_);
  self->ClosePipe(self->err_);
  auto exited = std::move(self->handlers_.exited);
  if (exited) exited(status);
}
