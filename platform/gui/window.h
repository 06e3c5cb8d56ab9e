#pragma once

#include <cstdint>
#include <functional>

#include "base/text.h"
#include "platform/gui/geometry.h"

// The program's one window and the screen it opens on. Each backend keeps
// the record of the controls placed on it in its own folder.

// The primary display's full size in pixels (task bars included), as the
// display reports it, with no scaling of the program's own. Zero when the
// toolkit is not set up.
Size DesktopSize();

// The window's client area is exactly `clientSize`; it has a title bar with
// a close box only and cannot be resized. It opens hidden, is placed where
// `place` says for its outer size (frame included), relative to the primary
// screen's top-left corner, and is then shown and activated. Its own key
// bindings come before the focused control's: Tab and Shift+Tab move the
// focus over the tab stops in creation order and wrap around (a toolkit may order
// them by position); Enter on a button presses nothing. False when it cannot
// be opened.
bool OpenMainWindow(const Text& title, Size clientSize, const std::function<Point(Size outerSize)>& place);

// UI thread only. Destroys the window and its controls.
void DestroyMainWindow();
