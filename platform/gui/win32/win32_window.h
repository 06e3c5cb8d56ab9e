#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "base/text.h"
#include "base/utf16.h"
#include "platform/gui/geometry.h"
#include "platform/gui/window.h"

// The Win32 backend's side of the window: what its controls, browser pane,
// save dialog and event loop need of it.

// The main window, or null when there is none.
HWND MainWindow();

enum class ControlKind { Label, TextField, Button, BrowserPane, ProgressBar };

struct ControlEntry {
  int32_t number;
  ControlKind kind;
  HWND window;  // a child of the main window, destroyed with it
  bool tabStop;
};

// Creates a child window of class `className` on the main window at `box`
// and records it as control `number`: visible, in the desktop's GUI font.
// Null when there is no main window, the number is taken or the window
// cannot be made.
HWND CreateControlWindow(int32_t number, ControlKind kind, const wchar_t* className, const std::wstring& text,
                         DWORD style, DWORD extendedStyle, Rect box, bool tabStop);

// Null when no control has that number, or that window.
const ControlEntry* FindControl(int32_t number);
const ControlEntry* FindControlByWindow(HWND window);

// The program's own changes to a control raise no events: handlers ask this.
bool ControlEventsMuted();

// Mutes control events for its lifetime.
class MuteControlEvents {
 public:
  MuteControlEvents();
  ~MuteControlEvents();
  MuteControlEvents(const MuteControlEvents&) = delete;
  MuteControlEvents& operator=(const MuteControlEvents&) = delete;
};

// The main window's keyboard rules for a message about to be dispatched:
// Tab and Shift+Tab move over the tab stops in creation order, Enter presses
// nothing. True when the message was handled and must not be dispatched.
bool TranslateMainWindowKeys(MSG& message);

// Text for the W calls and back.
inline std::wstring WideText(const Text& text) {
  const std::u16string wide = Utf16FromUtf8(text.str());
  return std::wstring(wide.begin(), wide.end());
}
inline Text TextFromWide(const wchar_t* wide) {
  if (wide == nullptr) return Text();
  const std::wstring_view view(wide);
  return Text(Utf8FromUtf16(std::u16string(view.begin(), view.end())));
}

// The browser pane's side of the control operations (controls.cpp); UI
// thread only.
void OpenInBrowserPane(int32_t number, const Text& address);
Text BrowserPaneText(int32_t number);
