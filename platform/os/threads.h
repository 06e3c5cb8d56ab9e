#pragma once

#include <cstdint>
#include <functional>

// Threads and the pause between polls.

// Runs `procedure` on a new thread that nobody joins. Returns a nonzero
// thread number, or 0 when no thread could be created.
int64_t StartThread(std::function<void()> procedure);

// Sleeps for the given milliseconds. Linux timers already run at far finer
// than 1 ms resolution, so there is no process-wide resolution to raise.
void Pause(int32_t milliseconds);
