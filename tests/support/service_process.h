#pragma once

// The tests' one launcher of yt-local-service: a child process on the
// arguments a test gives (after --update=off: no test reaches the internet,
// one that wants updates names a local release site after it), stdout and
// stderr in files of a folder, stopped as a user stops it at the end.
// Every wait is bounded.

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

class ServiceProcess {
 public:
  // `environment` is laid over the test's own.
  ServiceProcess(const std::vector<std::string>& args, const std::string& dir,
                 const std::map<std::string, std::string>& environment = {});
  ~ServiceProcess();
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;

  // The port from the first line of stdout; 0 when it ended or none came in time.
  int Port();
  // Whether it has found its tools (its "conversion:" line), within the
  // time it gives a tool to answer; it answers before that, but says
  // "Starting" on its banner and holds conversion queries.
  bool Started();
  std::string Log() const;       // stdout after the port
  std::string Requests() const;  // stderr: one line per request
  // Sends `signal` and waits for the end; the exit code, -1 when it did not
  // end or ended through a signal.
  int Stop(int signal);
  int WaitForExit(std::chrono::seconds limit = std::chrono::seconds(20));
  pid_t pid() const { return pid_; }

 private:
  bool Reaped();  // whether it has ended, keeping its exit code

  pid_t pid_ = -1;
  std::string out_;
  std::string err_;
  std::optional<int> exitCode_;
  int port_ = 0;
};

}  // namespace testsupport
