#include "platform/gui/desktop_shell.h"

#include <windows.h>
// windows.h first: shellapi.h builds on its types.
#include <shellapi.h>

#include <string>

#include "platform/gui/win32/win32_window.h"

bool LaunchOrOpen(const Text& path) {
  if (path.empty()) return false;
  const std::wstring file = WideText(path);
  // The working directory: the path cut after its last backslash, when the
  // path has at least two characters and that backslash is not the first.
  std::wstring folder;
  const std::size_t last = file.find_last_of(L'\\');
  if (file.size() >= 2 && last != std::wstring::npos && last > 0) folder = file.substr(0, last + 1);

  SHELLEXECUTEINFOW request{};
  request.cbSize = sizeof(request);
  // No error dialog, done before the call returns, a process handle back.
  request.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
  request.lpVerb = nullptr;  // the default action: for a folder, the file manager
  request.lpFile = file.c_str();
  request.lpDirectory = folder.empty() ? nullptr : folder.c_str();
  request.nShow = SW_SHOWNORMAL;
  const bool accepted = ShellExecuteExW(&request) != FALSE;
  if (request.hProcess != nullptr) CloseHandle(request.hProcess);
  return accepted;
}
