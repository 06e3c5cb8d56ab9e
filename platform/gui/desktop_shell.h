#pragma once

#include "base/text.h"

// The desktop shell's default action.

// Asks the desktop to open `path` with its default handler (for a folder the
// file manager), with the path's folder as the handler's working directory
// where the launcher starts a process itself, and with the window system's
// launch context (startup notification, the right display) where it has one.
// Shows no error. An empty path asks nothing. True when the desktop accepted
// the request. It lives beside the window because the desktop's launch
// context is the window system's.
bool LaunchOrOpen(const Text& path);
