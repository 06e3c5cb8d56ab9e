/*
 * Starts a program through posix_spawnp with stdin from /dev/null and stdout and stderr truncated
 * into the given files. The environment is the parent's, with every name in `environment` taken
 * out and the non-empty ones set again. It returns the child's pid, or -1 when the spawn fails.
 */
#include "tests/support/spawn_logged.h"

#include <fcntl.h>
#include <spawn.h>

extern char** environ;

namespace testsupport {

pid_t SpawnLogged(const std::vector<std::string>& argv, const std::string& out, const std::string& err,
                  const std::map<std::string, std::string>& environment, bool ownGroup) {
  // The arguments are copied because posix_spawnp needs non-const char pointers.
  std::vector<std::string> args = argv;
  std::vector<char*> rawArgs;
  for (auto& a : args) rawArgs.push_back(a.data());
  rawArgs.push_back(nullptr);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    // Parent variables named in `environment` are dropped, so the given value wins.
    if (!environment.count(entry.substr(0, entry.find('=')))) env.push_back(entry);
  }
  // An empty value drops the variable entirely instead of setting it to nothing.
  for (const auto& [name, value] : environment)
    if (!value.empty()) env.push_back(name + "=" + value);
  std::vector<char*> rawEnv;
  for (auto& e : env) rawEnv.push_back(e.data());
  rawEnv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // With a group of its own, the child and its descendants can be signalled together.
  if (ownGroup) {
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
  }
  pid_t pid = -1;
  // On failure the pid is forced to -1 whatever posix_spawnp left in it.
  if (posix_spawnp(&pid, rawArgs[0], &actions, &attributes, rawArgs.data(), rawEnv.data()) != 0) pid = -1;
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

}  // namespace testsupport
