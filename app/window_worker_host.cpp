/*
 * Connects a download worker to the main window: the save dialog names the file, the progress bar
 * shows progress and the browser pane opens the finished file.
 */
#include "app/window_worker_host.h"

#include "app/control_numbers.h"
#include "platform/gui/controls.h"
#include "platform/gui/save_dialog.h"

Text WindowWorkerHost::ChooseSavePath() { return ChooseSaveFileName("Select the name For the Mp4", "Mp4 (*.mp4)"); }

void WindowWorkerHost::SetProgress(int32_t value) { SetControlState(ProgressBar, value); }

void WindowWorkerHost::OpenInPane(const Text& path) { SetControlText(BrowserPane, path); }
