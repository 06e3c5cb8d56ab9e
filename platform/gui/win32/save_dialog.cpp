#include "platform/gui/save_dialog.h"

#include <windows.h>
// windows.h first: commdlg.h builds on its types.
#include <commdlg.h>

#include <string>
#include <vector>

#include "platform/gui/events.h"
#include "platform/gui/win32/win32_window.h"

namespace {

// Long paths included.
constexpr DWORD FILE_NAME_CAPACITY = 32768;

Text RunSaveDialog(const Text& title, const Text& typeName) {
  // Modal for the main window when it is active; opened while another of
  // these dialogs is up, that one is the thread's active window and the new
  // one is modal for it. Otherwise it stands alone.
  HWND active = GetActiveWindow();
  HWND owner = nullptr;
  if (active != nullptr && (active == MainWindow() || GetWindow(active, GW_OWNER) != nullptr)) owner = active;

  // One type entry listing MP4 files; Windows matches the pattern in any case.
  std::wstring filter = WideText(typeName);
  filter.push_back(L'\0');
  filter += L"*.mp4";
  filter.push_back(L'\0');
  std::vector<wchar_t> fileName(FILE_NAME_CAPACITY, L'\0');  // no name to start with
  const std::wstring wideTitle = WideText(title);

  OPENFILENAMEW dialog{};
  dialog.lStructSize = sizeof(dialog);
  dialog.hwndOwner = owner;
  dialog.lpstrFilter = filter.c_str();  // ends in two zero characters: the string's own and the pushed one
  dialog.nFilterIndex = 1;
  dialog.lpstrFile = fileName.data();
  dialog.nMaxFile = FILE_NAME_CAPACITY;
  dialog.lpstrTitle = wideTitle.c_str();
  // An existing folder only; ask before replacing a file; the process's
  // current folder stays as it is.
  dialog.Flags = OFN_EXPLORER | OFN_PATHMUSTEXIST | OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
  if (!GetSaveFileNameW(&dialog)) return Text();
  return TextFromWide(fileName.data());
}

}  // namespace

Text ChooseSaveFileName(const Text& title, const Text& typeName) {
  if (OnUiThread()) return Text();
  Text chosen;
  RunOnUiThreadAndWait([&chosen, title, typeName] { chosen = RunSaveDialog(title, typeName); });
  return chosen;
}
