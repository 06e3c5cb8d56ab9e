#pragma once

#include <glib.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// One child program run from the main loop, never through a shell: its
// stdout and stderr read line by line as they come, its end reported once.
// It runs in a process group of its own (so that it and every process it
// starts can be stopped together), with stdin from /dev/null, an optional
// limit on the size of any file it writes and no core files, under a small
// guard process: the service's direct child, which forwards the service's
// signals to the group, reaps whatever the program leaves behind, ends as
// the program ended, and kills the whole group when the service dies, by
// any signal, SIGKILL included.
class ChildProcess {
 public:
  struct Handlers {
    std::function<void(std::string_view)> stdoutLine;
    std::function<void(std::string_view)> stderrLine;
    // The wait status. Called last, after every line already written has
    // been handed over; the handler may destroy this object.
    std::function<void(int waitStatus)> exited;
  };

  ChildProcess() = default;
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // False with `error` set when the program could not be started. The
  // program gets the service's environment with `environment`'s NAME=VALUE
  // pairs set on top.
  bool Start(const std::vector<std::string>& argv, const std::string& workingDir, std::uint64_t fileSizeLimit,
             Handlers handlers, std::string& error,
             const std::vector<std::pair<std::string, std::string>>& environment = {});

  bool running() const { return pid_ > 0 && !exited_; }

  // Sends `signal` to the whole group (the program and its children), while
  // its guard lives; nothing once it has been reaped.
  void SignalGroup(int signal) const;

  // For shutdown: SIGTERM to the group, SIGKILL after `graceMs` if any of it
  // is left, and the guard reaped. No handler is called.
  void StopNow(int graceMs);
  // The same in steps, so that many can stop at once: SIGTERM and no more
  // handlers; whether the guard has ended; SIGKILL and the wait.
  void BeginStop();
  bool Reaped();
  void FinishStop();

 private:
  struct Pipe {
    int fd = -1;
    guint source = 0;
    std::string pending;
  };
  static gboolean OnReadable(gint fd, GIOCondition condition, gpointer data);
  static void OnExit(GPid pid, gint status, gpointer data);
  // Reads what is there, up to `most` bytes; false at the end of the stream.
  bool Drain(Pipe& pipe, bool isStdout, std::size_t most);
  void ClosePipe(Pipe& pipe);
  void Deliver(bool isStdout, std::string_view line);

  pid_t pid_ = -1;
  bool exited_ = false;
  guint watch_ = 0;
  Pipe out_;
  Pipe err_;
  Handlers handlers_;
};

// The exit code of a wait status; 128 + the signal when a signal ended it.
int ExitCodeOf(int waitStatus);
