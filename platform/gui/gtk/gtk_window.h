#pragma once

#include <gtk/gtk.h>

#include <cstdint>

#include "glib/glib_handles.h"
#include "platform/gui/geometry.h"
#include "platform/gui/window.h"

// The GTK backend's side of the window: what its controls, browser pane,
// save dialog and shell call need of it.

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
