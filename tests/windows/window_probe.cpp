// Drives and measures the real window from inside Wine (Wine's child
// controls are no X windows, so X tools cannot reach them). One command per
// run; each waits at most the seconds it is given and prints what it found.
//   window_probe geometry TITLE SECONDS    screen, window and client rectangles
//   window_probe click TITLE BUTTON SECONDS  presses the button with that text
//   window_probe save TITLE PATH SECONDS    answers the save dialog with PATH
//   window_probe find TITLE SECONDS         a top-level window with that title
//   window_probe titled TEXT SECONDS        a top-level window whose title holds TEXT
//   window_probe close TITLE SECONDS        the close box's request (WM_CLOSE)
//   window_probe text TITLE CLASS SECONDS   the text of the first child of that class
//   window_probe shortcut LINK SECONDS      the program a shortcut (.lnk) starts
//   window_probe confirm TITLE SECONDS      answers Yes in a question titled TITLE
//   window_probe settext TITLE CLASS TEXT SECONDS  types TEXT into the first child of that class
//   window_probe focus TITLE SECONDS        the class and text of the control with the focus
//   window_probe key TITLE KEY SECONDS      types tab, shift+tab, return or space into the window
// Exit 0 on success, 1 when the window or control did not appear in time.
#include <windows.h>
// windows.h first: the headers below build on its types.
#include <objidl.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/utf16.h"

namespace {

std::wstring Wide(const char* utf8) {
  const std::u16string wide = Utf16FromUtf8(utf8);
  return std::wstring(wide.begin(), wide.end());
}

std::string Narrow(const std::wstring& wide) { return Utf8FromUtf16(std::u16string(wide.begin(), wide.end())); }

// Polls every 20 ms until `find` gives a window or the time is up.
template <typename Find>
HWND WaitFor(double seconds, Find find) {
  const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(seconds * 1000);
  for (;;) {
    if (HWND window = find()) return window;
    if (GetTickCount64() >= deadline) return nullptr;
    Sleep(20);
  }
}

HWND TopLevel(const std::wstring& title, double seconds) {
  return WaitFor(seconds, [&] {
    HWND window = FindWindowW(nullptr, title.c_str());
    return window != nullptr && IsWindowVisible(window) ? window : nullptr;
  });
}

struct ChildSearch {
  std::wstring className;
  std::wstring text;
  HWND found = nullptr;
};

BOOL CALLBACK MatchChild(HWND child, LPARAM data) {
  auto* search = reinterpret_cast<ChildSearch*>(data);
  wchar_t className[256] = L"";
  wchar_t text[512] = L"";
  GetClassNameW(child, className, 256);
  GetWindowTextW(child, text, 512);
  if ((search->className.empty() || _wcsicmp(className, search->className.c_str()) == 0) &&
      (search->text.empty() || search->text == text)) {
    search->found = child;
    return FALSE;
  }
  return TRUE;
}

HWND Child(HWND parent, const std::wstring& className, const std::wstring& text) {
  ChildSearch search{className, text};
  EnumChildWindows(parent, MatchChild, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

int Geometry(HWND window) {
  RECT outer;
  RECT client;
  GetWindowRect(window, &outer);
  GetClientRect(window, &client);
  POINT origin{0, 0};
  ClientToScreen(window, &origin);
  std::printf("screen %d %d\n", GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
  std::printf("window %ld %ld %ld %ld\n", outer.left, outer.top, outer.right - outer.left, outer.bottom - outer.top);
  std::printf("client %ld %ld %ld %ld\n", origin.x, origin.y, client.right, client.bottom);
  const LONG_PTR style = GetWindowLongPtrW(window, GWL_STYLE);
  std::printf("style minimize=%d maximize=%d sizing=%d sysmenu=%d\n", (style & WS_MINIMIZEBOX) != 0,
              (style & WS_MAXIMIZEBOX) != 0, (style & WS_THICKFRAME) != 0, (style & WS_SYSMENU) != 0);
  return 0;
}

// Wine's save dialog (comdlg32): the name goes into its file name box, then
// the Save button (IDOK) is pressed.
int AnswerSave(HWND dialog, const std::wstring& path) {
  constexpr int FILE_NAME_COMBO = 0x47c;  // cmb13
  constexpr int FILE_NAME_EDIT = 0x480;   // edt1
  HWND box = GetDlgItem(dialog, FILE_NAME_COMBO);
  if (box == nullptr) box = GetDlgItem(dialog, FILE_NAME_EDIT);
  if (box == nullptr) {
    std::printf("no file name box in the dialog\n");
    return 1;
  }
  SetWindowTextW(box, path.c_str());
  PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDOK)));
  std::printf("answered %s\n", Narrow(path).c_str());
  return 0;
}

struct TitleSearch {
  std::wstring part;
  std::wstring title;
};

BOOL CALLBACK MatchTitle(HWND window, LPARAM data) {
  auto* search = reinterpret_cast<TitleSearch*>(data);
  wchar_t title[1024] = L"";
  GetWindowTextW(window, title, 1024);
  if (IsWindowVisible(window) && std::wstring(title).find(search->part) != std::wstring::npos) {
    search->title = title;
    return FALSE;
  }
  return TRUE;
}

struct QuestionSearch {
  std::wstring title;
  HWND yes = nullptr;
};

BOOL CALLBACK MatchQuestion(HWND window, LPARAM data) {
  auto* search = reinterpret_cast<QuestionSearch*>(data);
  wchar_t title[1024] = L"";
  GetWindowTextW(window, title, 1024);
  if (IsWindowVisible(window) && search->title == title) search->yes = Child(window, L"Button", L"&Yes");
  return search->yes == nullptr;
}

int ShortcutTarget(const std::wstring& link) {
  if (FAILED(CoInitialize(nullptr))) return 1;
  IShellLinkW* shortcut = nullptr;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                              reinterpret_cast<void**>(&shortcut))))
    return 1;
  IPersistFile* file = nullptr;
  wchar_t target[MAX_PATH] = L"";
  bool read = false;
  if (SUCCEEDED(shortcut->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
    read = SUCCEEDED(file->Load(link.c_str(), STGM_READ)) &&
           SUCCEEDED(shortcut->GetPath(target, MAX_PATH, nullptr, SLGP_RAWPATH));
    file->Release();
  }
  shortcut->Release();
  if (!read) return 1;
  std::printf("target %s\n", Narrow(target).c_str());
  return 0;
}

int Focus(HWND window) {
  GUITHREADINFO info{};
  info.cbSize = sizeof(info);
  if (!GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info) || info.hwndFocus == nullptr) {
    std::printf("focus none\n");
    return 0;
  }
  wchar_t className[256] = L"";
  wchar_t text[512] = L"";
  GetClassNameW(info.hwndFocus, className, 256);
  // Asked of the control itself: another process's GetWindowText reads only captions.
  DWORD_PTR length = 0;
  SendMessageTimeoutW(info.hwndFocus, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 2000, &length);
  std::printf("focus %s %s\n", Narrow(className).c_str(), Narrow(text).c_str());
  return 0;
}

// Typed as the keyboard would, into the foreground window: the program's
// own message loop sees the keys (posted key messages would skip the
// keyboard state that Shift+Tab is read from).
int Key(HWND window, const std::string& name) {
  SetForegroundWindow(window);
  std::vector<WORD> keys;
  if (name == "tab") keys = {VK_TAB};
  if (name == "shift+tab") keys = {VK_SHIFT, VK_TAB};
  if (name == "return") keys = {VK_RETURN};
  if (name == "space") keys = {VK_SPACE};
  if (keys.empty()) return 2;
  std::vector<INPUT> inputs;
  for (WORD key : keys) {
    INPUT down{};
    down.type = INPUT_KEYBOARD;
    down.ki.wVk = key;
    inputs.push_back(down);
  }
  for (auto key = keys.rbegin(); key != keys.rend(); ++key) {
    INPUT up{};
    up.type = INPUT_KEYBOARD;
    up.ki.wVk = *key;
    up.ki.dwFlags = KEYEVENTF_KEYUP;
    inputs.push_back(up);
  }
  return SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT)) == inputs.size() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  const std::string command = argv[1];
  const std::wstring title = Wide(argv[2]);
  const double seconds = std::atof(argv[argc - 1]);
  if (command == "shortcut") return ShortcutTarget(title);
  if (command == "confirm") {
    // The question has the save dialog's title: the window with a Yes button.
    QuestionSearch search{title};
    const HWND yes = WaitFor(seconds, [&] {
      EnumWindows(MatchQuestion, reinterpret_cast<LPARAM>(&search));
      return search.yes;
    });
    if (yes == nullptr) {
      std::printf("no question titled %s\n", argv[2]);
      return 1;
    }
    PostMessageW(yes, BM_CLICK, 0, 0);
    std::printf("confirmed\n");
    return 0;
  }
  if (command == "titled") {
    TitleSearch search{title, L""};
    const HWND found = WaitFor(seconds, [&] {
      EnumWindows(MatchTitle, reinterpret_cast<LPARAM>(&search));
      return search.title.empty() ? nullptr : GetDesktopWindow();
    });
    if (found == nullptr) {
      std::printf("no window whose title holds %s\n", argv[2]);
      return 1;
    }
    std::printf("titled %s\n", Narrow(search.title).c_str());
    return 0;
  }
  HWND window = TopLevel(title, seconds);
  if (window == nullptr) {
    std::printf("no window titled %s\n", argv[2]);
    return 1;
  }
  if (command == "find") {
    std::printf("found %s\n", argv[2]);
    return 0;
  }
  if (command == "geometry") return Geometry(window);
  if (command == "focus") return Focus(window);
  if (command == "settext" && argc == 6) {
    HWND child = WaitFor(seconds, [&] { return Child(window, Wide(argv[3]), L""); });
    if (child == nullptr) return 1;
    const std::wstring text = Wide(argv[4]);
    SendMessageTimeoutW(child, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()), SMTO_ABORTIFHUNG, 5000, nullptr);
    return 0;
  }
  if (command == "key" && argc == 5) return Key(window, argv[3]);
  if (command == "close") {
    PostMessageW(window, WM_CLOSE, 0, 0);
    return 0;
  }
  if (command == "save" && argc == 5) return AnswerSave(window, Wide(argv[3]));
  if (command == "click" && argc == 5) {
    HWND button = WaitFor(seconds, [&] { return Child(window, L"Button", Wide(argv[3])); });
    if (button == nullptr) {
      std::printf("no button %s\n", argv[3]);
      return 1;
    }
    // Posted: the program's answer (a dialog, say) must not hold the probe.
    PostMessageW(button, BM_CLICK, 0, 0);
    std::printf("clicked %s\n", argv[3]);
    return 0;
  }
  if (command == "text" && argc == 5) {
    HWND child = WaitFor(seconds, [&] { return Child(window, Wide(argv[3]), L""); });
    if (child == nullptr) return 1;
    wchar_t text[4096] = L"";
    GetWindowTextW(child, text, 4096);
    std::printf("%s\n", Narrow(text).c_str());
    return 0;
  }
  return 2;
}
