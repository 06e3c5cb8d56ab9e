#include "app/application.h"

#include <atomic>

#include "app/build_config.h"
#include "app/window_layout.h"
#include "download/download_worker.h"
#include "platform/gui/controls.h"
#include "platform/gui/desktop_shell.h"
#include "platform/gui/events.h"
#include "platform/gui/save_dialog.h"
#include "platform/gui/window.h"
#include "platform/os/threads.h"

namespace {

// Texts that the UI thread and download workers share; each read sees a
// whole value.

// The field's text at the latest Download press; each worker reads it once.
SharedText videoId;

// The file name of the latest download; empty until a worker has set it.
SharedText savePath;

// Gives a download worker the main window: the save dialog, the progress bar
// and the browser pane. Used on the worker's own thread.
class WindowWorkerHost final : public WorkerHost {
 public:
  Text ChooseSavePath() override { return ChooseSaveFileName("Select the name For the Mp4", "Mp4 (*.mp4)"); }
  void SetProgress(int32_t value) override { SetControlState(ProgressBar, value); }
  void OpenInPane(const Text& path) override { SetControlText(BrowserPane, path); }
};

void RunDownloadWorker() {
  WindowWorkerHost host;
  // A failed transfer ends the program, as the close box does.
  if (DownloadWorker(host, SERVICE_HOST, videoId, savePath) == WorkerOutcome::TransferFailed) EndApplication();
}

// What the buttons do. Both run on the UI thread and return at once.

// Copies the field's text into videoId and starts a download worker thread.
void DownloadCommand() {
  videoId.Set(GetControlText(VideoIdField));
  StartThread(RunDownloadWorker);  // a thread that cannot start makes the press do nothing
}

// Hands the folder of the latest download to the desktop.
void OpenFolderCommand() { LaunchOrOpen(FolderPart(savePath.Get())); }

// Waits for events until the close box has been taken. Neither command waits
// for anything, so the loop is back at once.
void RunEventLoop() {
  int32_t quitRequested = 0;
  while (quitRequested != 1) {
    const int32_t lastEvent = NextEvent();
    if (lastEvent == EVENT_CONTROL) {
      switch (EventControl()) {
        case DownloadButton:
          DownloadCommand();
          break;
        case OpenFolderButton:
          OpenFolderCommand();
          break;
        default:  // the field and the pane report changes nobody acts on
          break;
      }
    }
    if (lastEvent == EVENT_CLOSE_WINDOW) quitRequested = 1;
  }
}

}  // namespace

void RunApplication() {
  // The window class matches the desktop file's application ID.
  if (!InitUiThread(APPLICATION_ID)) EndApplication();
  const Size desktop = DesktopSize();
  const Size client = WindowSizeForDesktop(desktop);
  if (!OpenMainWindow(WindowTitle(), client, [desktop](Size outer) { return CentredPosition(desktop, outer); }))
    EndApplication();
  BuildControls(client);
  RunEventLoop();
  EndApplication();
}

void EndApplication() {
  // The close box and a failed transfer may both get here at once: the first
  // caller ends the process, a later one waits for that end.
  static std::atomic<bool> ending{false};
  if (ending.exchange(true)) {
    for (;;) Pause(60 * 1000);
  }
  // Only the UI thread may touch the window; from a worker it stays on the
  // screen until the process is gone.
  if (OnUiThread()) {
    DiscardEvents();
    DestroyMainWindow();
  }
  // Workers and transfers may still run: nothing may pull their state away
  // under them, so the process ends without any shutdown code.
  EndProcess();
}

Text FolderPart(const Text& path) {
  const auto last = path.str().find_last_of("/\\");
  if (last == std::string::npos) return Text();
  return Text(path.str().substr(0, last + 1));
}
