/*
 * Pauses the calling thread and ends the process at once, using the standard library alone.
 */
#include "platform/os/threads.h"

#include <chrono>
#include <cstdlib>
#include <thread>

void Pause(int32_t milliseconds) {
  // Zero or negative milliseconds return at once, without sleeping.
  if (milliseconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void EndProcess() { std::_Exit(0); }
