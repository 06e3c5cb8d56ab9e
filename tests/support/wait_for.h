#pragma once

#include <chrono>
#include <thread>

// The tests' one bounded wait: asks `done` every `period` until it holds or
// `limit` has passed. True when it held.
template <class Predicate>
bool WaitFor(Predicate done, std::chrono::milliseconds limit,
             std::chrono::milliseconds period = std::chrono::milliseconds(1)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(period);
  }
  return true;
}
