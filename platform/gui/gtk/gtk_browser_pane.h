#pragma once

#include <gtk/gtk.h>

#include "base/text.h"
#include "platform/gui/browser_pane.h"

// For the generic control operations (controls.cpp); UI thread only. Opens
// `address` in the pane as SetControlText describes; the pane's current
// address.
void OpenInBrowserPane(GtkWidget* view, const Text& address);
Text BrowserPaneText(GtkWidget* view);
