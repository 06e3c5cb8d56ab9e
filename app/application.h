#pragma once

#include "base/text.h"

// The program: opens the window, runs the event loop, never returns.
[[noreturn]] void RunApplication();

// Ends the process with exit code 0, from any thread; only the first caller
// goes on.
[[noreturn]] void EndApplication();

// Public only for its unit test. The folder part of `path`: everything up to
// and including its last slash or backslash; empty when it has neither. A
// drive colon is no separator.
Text FolderPart(const Text& path);
