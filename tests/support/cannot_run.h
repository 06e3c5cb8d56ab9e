#pragma once

// A test that cannot run on this machine says why and skips. Under CI=true
// the same is a failure: scripts/install-deps.sh has put every tool and
// release in place there, so a missing one is a fault of the set-up, and a
// skip would let the tests meant to catch it pass without running.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

namespace testsupport {

inline bool UnderCi() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string_view(ci) == "true";
}

}  // namespace testsupport

// `message` is what would follow `GTEST_SKIP() <<`. Returns from the calling
// function (a test body or SetUp), as GTEST_SKIP does.
#define CANNOT_RUN_HERE(message)                                          \
  do {                                                                    \
    if (::testsupport::UnderCi()) GTEST_FAIL() << "CI=true: " << message; \
    GTEST_SKIP() << message;                                              \
  } while (0)
