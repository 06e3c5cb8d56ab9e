#include "platform/os/threads.h"

#include <windows.h>
// windows.h first: timeapi.h builds on its types.
#include <timeapi.h>

void Pause(int32_t milliseconds) {
  // Windows' timer ticks every 15.6 ms unless a process asks for finer: the
  // first pause raises the resolution to 1 ms for the rest of the process,
  // so that the 1 ms and 5 ms pauses of the fetch and the poll last that
  // long and no longer.
  static const bool raised = timeBeginPeriod(1) == TIMERR_NOERROR;
  static_cast<void>(raised);
  Sleep(milliseconds > 0 ? static_cast<DWORD>(milliseconds) : 0);
}

void EndProcess() {
  // Not ExitProcess: it stops the other threads wherever they are and then
  // runs every DLL's detach code on this one, which deadlocks when a stopped
  // thread held a lock that detach code takes (the user-interface thread is
  // often inside user32 or the browser control when a worker ends the
  // program). Under Wine a failed transfer's end was once seen killed
  // (SIGKILL, no exit code 0) in the middle of that detach code.
  // Terminating skips it.
  TerminateProcess(GetCurrentProcess(), 0);
  ExitProcess(0);  // only if terminating itself was refused
}
