#pragma once

#include <gio/gio.h>

#include "base/text.h"

// The desktop shell's default action.

// Asks the desktop to open `path` with its default handler (for a folder the
// file manager), with the path's folder as the handler's working directory
// where the launcher starts a process itself. `launchContext` (may be null)
// is the window system's, for startup notification and the right display.
// Shows no error. An empty path asks nothing. True when the desktop accepted
// the request.
bool LaunchOrOpen(const Text& path, GAppLaunchContext* launchContext);
