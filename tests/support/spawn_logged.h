#pragma once

// The tests' one way of starting a child program: posix_spawnp with stdin
// from /dev/null and stdout and stderr into files.

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace testsupport {

// Starts `argv` with its output in the files `out` and `err` and
// `environment` laid over the test's own (an empty value unsets the
// variable). With `ownGroup` the child leads a process group of its own, so
// that a test can kill it with everything it started. The child's process
// ID, or -1 when it could not be started.
pid_t SpawnLogged(const std::vector<std::string>& argv, const std::string& out, const std::string& err,
                  const std::map<std::string, std::string>& environment, bool ownGroup);

}  // namespace testsupport
