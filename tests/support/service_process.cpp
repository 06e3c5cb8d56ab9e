/*
 * Launches the service through SpawnLogged, with --update=off ahead of the test's arguments and
 * its stdout and stderr in files of the given folder. Port and Started poll those files, and
 * Reaped keeps the exit code once the child has been waited for. That lets later waits, Stop and
 * the destructor skip both signalling and waiting again. The destructor sends SIGTERM and falls
 * back to SIGKILL after ten seconds.
 */
#include "tests/support/service_process.h"

#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>

#include "tests/support/spawn_logged.h"
#include "tests/support/test_files.h"
#include "tests/support/wait_for.h"

namespace testsupport {

namespace {

// Its conditions read files: once a millisecond would only load the machine.
constexpr std::chrono::milliseconds POLL{20};

}  // namespace

ServiceProcess::ServiceProcess(const std::vector<std::string>& args, const std::string& dir,
                               const std::map<std::string, std::string>& environment)
    : out_(dir + "/service.out"), err_(dir + "/service.err") {
  std::vector<std::string> argv{YT_LOCAL_SERVICE, "--update=off"};
  argv.insert(argv.end(), args.begin(), args.end());
  // false: the child stays in the test's process group.
  pid_ = SpawnLogged(argv, out_, err_, environment, false);
}

ServiceProcess::~ServiceProcess() {
  // Only a child that was started and has not been reaped yet is stopped.
  if (pid_ > 0 && !exitCode_) {
    // Stopped as a user stops it, so that its conversions go with it.
    kill(pid_, SIGTERM);
    if (WaitForExit(std::chrono::seconds(10)) < 0 && !exitCode_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
}

bool ServiceProcess::Reaped() {
  if (exitCode_) return true;
  int status = 0;
  if (pid_ <= 0 || waitpid(pid_, &status, WNOHANG) != pid_) return false;
  // Death by a signal is recorded as -1.
  exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return true;
}

int ServiceProcess::Port() {
  if (port_ == 0 && pid_ > 0) {
    WaitFor(
        [this] {
          const std::string out = testfiles::ReadFile(out_);
          const auto end = out.find('\n');
          // A first line that is not a number yields 0 from atoi.
          if (end != std::string::npos) port_ = std::atoi(out.substr(0, end).c_str());
          // The wait also ends early once the child has exited, so a crash does not cost the full
          // twenty seconds.
          return end != std::string::npos || Reaped();
        },
        std::chrono::seconds(20), POLL);
  }
  return port_;
}

bool ServiceProcess::Started() {
  // Short-circuits, so a service without a port is never polled for its conversion line.
  return Port() > 0 && WaitFor([this] { return testfiles::ReadFile(out_).find("\nconversion: ") != std::string::npos; },
                               std::chrono::seconds(30), POLL);
}

std::string ServiceProcess::Log() const {
  const std::string out = testfiles::ReadFile(out_);
  const auto end = out.find('\n');
  // Empty until the port line has arrived.
  return end == std::string::npos ? "" : out.substr(end + 1);
}

std::string ServiceProcess::Requests() const { return testfiles::ReadFile(err_); }

int ServiceProcess::WaitForExit(std::chrono::seconds limit) {
  WaitFor([this] { return Reaped(); }, limit, POLL);
  return exitCode_ ? *exitCode_ : -1;
}

int ServiceProcess::Stop(int signal) {
  // A reaped pid may belong to another process by now, so it is not signalled.
  if (!exitCode_) kill(pid_, signal);
  return WaitForExit();
}

}  // namespace testsupport
