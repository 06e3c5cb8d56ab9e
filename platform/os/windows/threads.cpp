#include "platform/os/threads.h"

#include <windows.h>
// windows.h first: timeapi.h builds on its types.
#include <timeapi.h>

#include <atomic>
#include <system_error>
#include <thread>

int64_t StartThread(std::function<void()> procedure) {
  static std::atomic<int64_t> next_number{1};
  try {
    // The thread owns its procedure (a value); the program ends with _Exit,
    // so nothing waits for it.
    std::thread(std::move(procedure)).detach();
  } catch (const std::system_error&) {
    return 0;
  }
  return next_number++;
}

void Pause(int32_t milliseconds) {
  // Windows' timer ticks every 15.6 ms unless a process asks for finer: the
  // first pause raises the resolution to 1 ms for the rest of the process,
  // so that the 1 ms and 5 ms pauses of the fetch and the poll last that
  // long and no longer.
  static const bool raised = timeBeginPeriod(1) == TIMERR_NOERROR;
  static_cast<void>(raised);
  Sleep(milliseconds > 0 ? static_cast<DWORD>(milliseconds) : 0);
}
