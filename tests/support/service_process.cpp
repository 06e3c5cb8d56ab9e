#include "tests/support/service_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>

#include "tests/support/test_files.h"
#include "tests/support/wait_for.h"

extern char** environ;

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
  std::vector<char*> rawArgs;
  for (auto& a : argv) rawArgs.push_back(a.data());
  rawArgs.push_back(nullptr);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    if (!environment.count(entry.substr(0, entry.find('=')))) env.push_back(entry);
  }
  for (const auto& [name, value] : environment) env.push_back(name + "=" + value);
  std::vector<char*> rawEnv;
  for (auto& e : env) rawEnv.push_back(e.data());
  rawEnv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (posix_spawn(&pid_, rawArgs[0], &actions, nullptr, rawArgs.data(), rawEnv.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
}

ServiceProcess::~ServiceProcess() {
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
  exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return true;
}

int ServiceProcess::Port() {
  if (port_ == 0 && pid_ > 0) {
    WaitFor(
        [this] {
          const std::string out = testfiles::ReadFile(out_);
          const auto end = out.find('\n');
          if (end != std::string::npos) port_ = std::atoi(out.substr(0, end).c_str());
          return end != std::string::npos || Reaped();
        },
        std::chrono::seconds(20), POLL);
  }
  return port_;
}

bool ServiceProcess::Started() {
  return Port() > 0 && WaitFor([this] { return testfiles::ReadFile(out_).find("\nconversion: ") != std::string::npos; },
                               std::chrono::seconds(30), POLL);
}

std::string ServiceProcess::Log() const {
  const std::string out = testfiles::ReadFile(out_);
  const auto end = out.find('\n');
  return end == std::string::npos ? "" : out.substr(end + 1);
}

std::string ServiceProcess::Requests() const { return testfiles::ReadFile(err_); }

int ServiceProcess::WaitForExit(std::chrono::seconds limit) {
  WaitFor([this] { return Reaped(); }, limit, POLL);
  return exitCode_ ? *exitCode_ : -1;
}

int ServiceProcess::Stop(int signal) {
  if (!exitCode_) kill(pid_, signal);
  return WaitForExit();
}

}  // namespace testsupport
