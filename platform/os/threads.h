#pragma once

#include <cstdint>
#include <functional>

// Threads and the pause between polls.

// Runs `procedure` on a new thread that nobody joins. Returns a nonzero
// thread number, or 0 when no thread could be created.
int64_t StartThread(std::function<void()> procedure);

// Sleeps for the given milliseconds at 1 ms timer resolution. Linux timers
// already run far finer; on Windows the first pause raises the process's
// timer resolution to 1 ms (timeBeginPeriod), never lowered.
void Pause(int32_t milliseconds);

// Ends the process at once with exit code 0, from any thread. Threads that
// still run end with it wherever they are; no static destructor, exit
// handler or library shutdown runs, since they may still be in use.
[[noreturn]] void EndProcess();
