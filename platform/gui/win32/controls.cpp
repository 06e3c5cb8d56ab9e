#include "platform/gui/controls.h"

#include <windows.h>
// windows.h first: the headers below build on its types.
#include <commctrl.h>
#include <oleacc.h>

#include <vector>

#include "platform/gui/events.h"
#include "platform/gui/win32/win32_window.h"

namespace {

constexpr UINT PULSE_INTERVAL_MS = 100;

Text WindowText(HWND window) {
  const int length = GetWindowTextLengthW(window);
  std::vector<wchar_t> buffer(static_cast<std::size_t>(length) + 1, L'\0');
  GetWindowTextW(window, buffer.data(), length + 1);
  return TextFromWide(buffer.data());
}

// -1 starts the moving band (a marquee, advancing every 100 ms); any other
// value stops it and sets the position.
void ApplyProgressValue(HWND bar, int32_t value) {
  const LONG_PTR style = GetWindowLongPtrW(bar, GWL_STYLE);
  if (value == -1) {
    if ((style & PBS_MARQUEE) != 0) return;  // already moving
    SetWindowLongPtrW(bar, GWL_STYLE, style | PBS_MARQUEE);
    SendMessageW(bar, PBM_SETMARQUEE, TRUE, PULSE_INTERVAL_MS);
    return;
  }
  if ((style & PBS_MARQUEE) != 0) {
    SendMessageW(bar, PBM_SETMARQUEE, FALSE, 0);
    SetWindowLongPtrW(bar, GWL_STYLE, style & ~static_cast<LONG_PTR>(PBS_MARQUEE));
  }
  const int32_t position = value < 0 ? 0 : (value > 100 ? 100 : value);
  SendMessageW(bar, PBM_SETPOS, static_cast<WPARAM>(position), 0);
}

Text ReadControlText(int32_t number) {
  const ControlEntry* control = FindControl(number);
  if (control == nullptr) return Text();
  switch (control->kind) {
    case ControlKind::Label:
    case ControlKind::TextField:
    case ControlKind::Button:
      return WindowText(control->window);
    case ControlKind::BrowserPane:
      return BrowserPaneText(number);
    case ControlKind::ProgressBar:
      return Text();
  }
  return Text();
}

void WriteControlText(int32_t number, const Text& text) {
  const ControlEntry* control = FindControl(number);
  if (control == nullptr) return;
  MuteControlEvents mute;
  switch (control->kind) {
    case ControlKind::Label:
    case ControlKind::TextField:
    case ControlKind::Button:
      SetWindowTextW(control->window, WideText(text).c_str());
      break;
    case ControlKind::BrowserPane:
      OpenInBrowserPane(number, text);
      break;
    case ControlKind::ProgressBar:
      break;
  }
}

void WriteControlState(int32_t number, int32_t value) {
  const ControlEntry* control = FindControl(number);
  if (control != nullptr && control->kind == ControlKind::ProgressBar) ApplyProgressValue(control->window, value);
}

// Screen readers take a control's name from the accessibility server's
// annotations when it has one (oleacc's dynamic annotation).
void AnnotateName(HWND window, const std::wstring& name) {
  IAccPropServices* services = nullptr;
  if (FAILED(CoCreateInstance(CLSID_AccPropServices, nullptr, CLSCTX_INPROC_SERVER, IID_IAccPropServices,
                              reinterpret_cast<void**>(&services))))
    return;
  services->SetHwndPropStr(window, OBJID_CLIENT, CHILDID_SELF, PROPID_ACC_NAME, name.c_str());
  services->Release();
}

}  // namespace

bool CreateLabel(int32_t number, Rect box, const Text& text) {
  // Wraps at words; SS_NOPREFIX shows an ampersand as it is.
  return CreateControlWindow(number, ControlKind::Label, L"STATIC", WideText(text), SS_LEFT | SS_NOPREFIX, 0, box,
                             false) != nullptr;
}

bool CreateTextField(int32_t number, Rect box, const Text& text) {
  // The sunken border of a field. Its change and focus notifications reach
  // the main window (win32/window.cpp), which raises the events.
  MuteControlEvents mute;  // the first text is the program's own
  return CreateControlWindow(number, ControlKind::TextField, L"EDIT", WideText(text), ES_LEFT | ES_AUTOHSCROLL,
                             WS_EX_CLIENTEDGE, box, true) != nullptr;
}

bool CreateButton(int32_t number, Rect box, const Text& text, bool isDefault) {
  return CreateControlWindow(number, ControlKind::Button, L"BUTTON", WideText(text),
                             isDefault ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON, 0, box, true) != nullptr;
}

bool CreateProgressBar(int32_t number, Rect box) {
  HWND bar = CreateControlWindow(number, ControlKind::ProgressBar, PROGRESS_CLASSW, L"", 0, 0, box, false);
  if (bar == nullptr) return false;
  SendMessageW(bar, PBM_SETRANGE32, 0, 100);
  SendMessageW(bar, PBM_SETPOS, 0, 0);
  return true;
}

Text GetControlText(int32_t number) {
  Text text;
  RunOnUiThreadAndWait([number, &text] { text = ReadControlText(number); });
  return text;
}

void SetControlText(int32_t number, const Text& text) {
  if (OnUiThread()) {
    WriteControlText(number, text);
  } else {
    PostToUiThread([number, text] { WriteControlText(number, text); });
  }
}

void SetControlState(int32_t number, int32_t value) {
  RunOnUiThreadAndWait([number, value] { WriteControlState(number, value); });
}

void SetAccessibleName(int32_t number, const Text& name) {
  if (const ControlEntry* control = FindControl(number)) AnnotateName(control->window, WideText(name));
}

void SetLabelFor(int32_t, int32_t) {
  // Windows relates a field to the static text created just before it (the
  // layout creates them so), and an annotated name comes first anyway:
  // nothing to record.
}
