#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "base/glib_handles.h"
#include "base/text.h"
#include "platform/gui/geometry.h"

// The program's one window, the screen it opens on, and the record of the
// controls placed on it.

// The primary display's full size in pixels (task bars included), as the
// display reports it, with no scaling of the program's own. Zero when the
// toolkit is not set up.
Size DesktopSize();

// The window's client area is exactly `clientSize`; it has a title bar with
// a close box only and cannot be resized. It opens hidden, is placed where
// `place` says for its outer size (frame included), relative to the primary
// screen's top-left corner, and is then shown and activated. Its own key
// bindings come before the focused control's: Tab and Shift+Tab move the
// focus over the tab stops in creation order and wrap around (GTK would order
// them by position); Enter on a button presses nothing. False when it cannot
// be opened.
bool OpenMainWindow(const Text& title, Size clientSize, const std::function<Point(Size outerSize)>& place);

// UI thread only. Destroys the window and its controls.
void DestroyMainWindow();

// The display's launch context for programs the desktop starts on the
// program's behalf (startup notification, the right display); empty without
// a display.
GObjectPtr<GAppLaunchContext> DisplayLaunchContext();

// For the platform's widgets (controls, browser pane, save dialog); UI thread
// only.

// The main window, or null when there is none.
GtkWindow* MainWindow();

enum class ControlKind { Label, TextField, Button, BrowserPane, ProgressBar };

struct ControlEntry {
  int32_t number;
  ControlKind kind;
  GtkWidget* widget;  // owned by the window
  bool tabStop;
};

// Puts `widget` on the main window at `box`, shows it and records it. False
// (and the widget destroyed) when there is no window or the number is taken.
bool AddControl(int32_t number, ControlKind kind, GtkWidget* widget, Rect box, bool tabStop);

// Null when no control has that number.
const ControlEntry* FindControl(int32_t number);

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
