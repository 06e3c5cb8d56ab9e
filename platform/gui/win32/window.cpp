#include "platform/gui/window.h"

#include <windows.h>

#include <vector>

#include "platform/gui/events.h"
#include "platform/gui/win32/win32_window.h"

namespace {

// A title bar with the window menu and a close box only: no minimise, no
// maximise, no sizing border.
constexpr DWORD MAIN_WINDOW_STYLE = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
constexpr wchar_t MAIN_WINDOW_CLASS[] = L"YoutubeToMp4Window";
// Child window IDs: the control's number past the dialog manager's own IDs
// (IDOK 1, IDCANCEL 2, which Enter and Escape would otherwise send).
constexpr int32_t CONTROL_ID_BASE = 1000;

HWND mainWindow = nullptr;
// The controls on the window, in creation order.
std::vector<ControlEntry> controls;
int muteDepth = 0;

void RaiseControlEvent(const ControlEntry& control, WORD notification) {
  if (ControlEventsMuted()) return;
  const bool raises = (control.kind == ControlKind::Button && notification == BN_CLICKED) ||
                      (control.kind == ControlKind::TextField &&
                       (notification == EN_CHANGE || notification == EN_SETFOCUS || notification == EN_KILLFOCUS));
  if (raises) QueueEvent(EVENT_CONTROL, control.number);
}

LRESULT CALLBACK MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CLOSE:
      // The close box only asks; the program decides when the window goes.
      QueueEvent(EVENT_CLOSE_WINDOW, 0);
      return 0;
    case WM_COMMAND:
      if (const ControlEntry* control = FindControlByWindow(reinterpret_cast<HWND>(lParam)))
        RaiseControlEvent(*control, HIWORD(wParam));
      return 0;
    case WM_DESTROY:
      controls.clear();  // the window is going: its controls with it
      mainWindow = nullptr;
      return 0;
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

}  // namespace

Size DesktopSize() { return {GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)}; }

bool OpenMainWindow(const Text& title, Size clientSize, const std::function<Point(Size outerSize)>& place) {
  if (mainWindow != nullptr) return false;
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof(windowClass);
  windowClass.lpfnWndProc = MainWindowProc;
  windowClass.hInstance = instance;
  windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  windowClass.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);  // the system's dialog colour
  windowClass.lpszClassName = MAIN_WINDOW_CLASS;
  RegisterClassExW(&windowClass);

  // The outer size for that client area, from the system's own frame sizes.
  RECT frame{0, 0, clientSize.width, clientSize.height};
  AdjustWindowRectEx(&frame, MAIN_WINDOW_STYLE, FALSE, 0);
  const Size outer{frame.right - frame.left, frame.bottom - frame.top};
  // The primary screen's top-left corner is (0, 0) on Windows.
  const Point position = place(outer);
  mainWindow = CreateWindowExW(0, MAIN_WINDOW_CLASS, WideText(title).c_str(), MAIN_WINDOW_STYLE, position.x, position.y,
                               outer.width, outer.height, nullptr, nullptr, instance, nullptr);
  if (mainWindow == nullptr) return false;
  ShowWindow(mainWindow, SW_SHOWNORMAL);
  UpdateWindow(mainWindow);
  SetForegroundWindow(mainWindow);
  return true;
}

void DestroyMainWindow() {
  if (mainWindow != nullptr) DestroyWindow(mainWindow);
}

HWND MainWindow() { return mainWindow; }

HWND CreateControlWindow(int32_t number, ControlKind kind, const wchar_t* className, const std::wstring& text,
                         DWORD style, DWORD extendedStyle, Rect box, bool tabStop) {
  if (mainWindow == nullptr || FindControl(number) != nullptr) return nullptr;
  const DWORD fullStyle = WS_CHILD | WS_VISIBLE | (tabStop ? WS_TABSTOP : 0) | style;
  HWND window = CreateWindowExW(extendedStyle, className, text.c_str(), fullStyle, box.x, box.y, box.width, box.height,
                                mainWindow, reinterpret_cast<HMENU>(static_cast<INT_PTR>(CONTROL_ID_BASE + number)),
                                GetModuleHandleW(nullptr), nullptr);
  if (window == nullptr) return nullptr;
  SendMessageW(window, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), FALSE);
  controls.push_back({number, kind, window, tabStop});
  return window;
}

const ControlEntry* FindControl(int32_t number) {
  for (const ControlEntry& entry : controls)
    if (entry.number == number) return &entry;
  return nullptr;
}

const ControlEntry* FindControlByWindow(HWND window) {
  if (window == nullptr) return nullptr;
  for (const ControlEntry& entry : controls)
    if (entry.window == window) return &entry;
  return nullptr;
}

bool TranslateMainWindowKeys(MSG& message) {
  if (mainWindow == nullptr || (message.hwnd != mainWindow && !IsChild(mainWindow, message.hwnd))) return false;
  // The browser component handles its own keys.
  const ControlEntry* pane = nullptr;
  for (const ControlEntry& entry : controls)
    if (entry.kind == ControlKind::BrowserPane && (entry.window == message.hwnd || IsChild(entry.window, message.hwnd)))
      pane = &entry;
  if (pane != nullptr) return false;
  // Enter presses nothing: neither the focused button nor, from the field,
  // the default one (the dialog manager below would press it).
  const bool keyMessage = message.message == WM_KEYDOWN || message.message == WM_KEYUP || message.message == WM_CHAR;
  if (keyMessage && message.wParam == VK_RETURN) return true;
  // Tab and Shift+Tab over the WS_TABSTOP children in creation order,
  // wrapping around; Space presses the focused button.
  return IsDialogMessageW(mainWindow, &message) != FALSE;
}

bool ControlEventsMuted() { return muteDepth > 0; }

MuteControlEvents::MuteControlEvents() { ++muteDepth; }
MuteControlEvents::~MuteControlEvents() { --muteDepth; }
