/*
 * Sleeps the calling thread; zero or negative durations return at once.
 */
#include "base/pause.h"

#include <chrono>
#include <thread>

void Pause(int32_t milliseconds) {
  if (milliseconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}
