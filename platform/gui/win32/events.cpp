#include "platform/gui/events.h"

#include <windows.h>
// windows.h first: the headers below build on its types.
#include <commctrl.h>
#include <ole2.h>

#include <deque>
#include <future>
#include <memory>
#include <mutex>

#include "platform/gui/win32/win32_window.h"

namespace {

DWORD uiThreadId = 0;

// Work handed to the UI thread arrives as a message to a window of its own
// (a message-only window): every message loop of the thread dispatches it,
// the save dialog's and the browser pane's readiness wait included, where a
// message to the thread itself would be lost in a dialog's loop.
HWND taskWindow = nullptr;
constexpr UINT WM_RUN_TASKS = WM_APP + 1;
std::mutex tasksMutex;
std::deque<std::function<void()>> tasks;

void RunPendingTasks() {
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(tasksMutex);
      if (tasks.empty()) return;
      task = std::move(tasks.front());
      tasks.pop_front();
    }
    task();
  }
}

LRESULT CALLBACK TaskWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_RUN_TASKS) {
    RunPendingTasks();
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

bool InitUiThread(const Text&) {
  // The browser component is an OLE control: this thread is its apartment.
  if (FAILED(OleInitialize(nullptr))) return false;
  // Common controls version 6 (the manifest asks for it): the desktop's
  // visual style and the progress bar's moving band.
  INITCOMMONCONTROLSEX classes{sizeof(classes), ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS};
  InitCommonControlsEx(&classes);
  WNDCLASSEXW taskClass{};
  taskClass.cbSize = sizeof(taskClass);
  taskClass.lpfnWndProc = TaskWindowProc;
  taskClass.hInstance = GetModuleHandleW(nullptr);
  taskClass.lpszClassName = L"YoutubeToMp4Tasks";
  RegisterClassExW(&taskClass);
  taskWindow = CreateWindowExW(0, taskClass.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                               taskClass.hInstance, nullptr);
  if (taskWindow == nullptr) return false;
  uiThreadId = GetCurrentThreadId();
  return true;
}

bool OnUiThread() { return uiThreadId != 0 && GetCurrentThreadId() == uiThreadId; }

void PostToUiThread(std::function<void()> task) {
  {
    std::lock_guard lock(tasksMutex);
    tasks.push_back(std::move(task));
  }
  PostMessageW(taskWindow, WM_RUN_TASKS, 0, 0);
}

void RunOnUiThreadAndWait(std::function<void()> task) {
  if (OnUiThread()) {
    task();
    return;
  }
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  PostToUiThread([task = std::move(task), done] {
    task();
    done->set_value();
  });
  finished.wait();
}

bool PumpUiOnce(bool mayBlock) {
  MSG message;
  if (mayBlock) {
    if (GetMessageW(&message, nullptr, 0, 0) <= 0) return false;
  } else if (!PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    return false;
  }
  if (!TranslateMainWindowKeys(message)) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return true;
}
