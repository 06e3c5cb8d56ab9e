// Compiled with exactly the include folders a file of download/ gets. As it
// stands it must compile; with REACH_GUI it includes a header of the GUI
// library, a higher layer, and the compiler must refuse it.
#include "base/text.h"
#include "download/download_worker.h"
#include "platform/os/threads.h"
#ifdef REACH_GUI
#include "platform/gui/window.h"
#endif
// With REACH_BACKEND (a file of app/), a backend's private header.
#ifdef REACH_BACKEND
#include REACH_BACKEND
#endif

int LayeringProbe() { return static_cast<int>(Text("probe").size()); }
