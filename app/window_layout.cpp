/*
 * Sizes and centres the main window from the desktop size, places the six controls inside its
 * client area, creates them and names three for screen readers. The one client size feeds both the
 * window and ControlLayoutForWindow, so the pane and the bar follow the window.
 */
#include "app/window_layout.h"

#include <algorithm>
#include <cmath>

#include "app/build_config.h"
#include "platform/gui/browser_pane.h"
#include "platform/gui/controls.h"

Size WindowSizeForDesktop(Size desktop) {
  // Example: a 1920×1080 desktop gives 640 wide and lround(864.0) = 864 high; a 1000-wide desktop
  // gives 333.
  return {desktop.width / 3, static_cast<int32_t>(std::lround(desktop.height * 0.8))};
}

Point CentredPosition(Size screen, Size outer) {
  // min keeps each offset at 0 or more: a 1200-wide window on a 1024-wide screen gives (1024 −
  // 1024) / 2 = 0.
  return {(screen.width - std::min(screen.width, outer.width)) / 2,
          (screen.height - std::min(screen.height, outer.height)) / 2};
}

ControlLayout ControlLayoutForWindow(Size client) {
  // With a 640×864 client the pane is {10, 150, 620, 704}, ending 10 pixels from the right and
  // bottom edges, and the bar starts at 640/2 − 150 = 170, spanning 170 to 470.
  return {
      .videoIdLabel = {10, 14, 250, 55},
      .videoIdField = {235, 10, 100, 25},
      .downloadButton = {350, 10, 100, 25},
      .openFolderButton = {350, 40, 100, 25},
      .browserPane = {10, 150, client.width - 20, client.height - 160},
      .progressBar = {client.width / 2 - 150, 70, 300, 50},
  };
}

Text WindowTitle() { return Text("Youtube to Mp4 - ") + PRODUCT_DOMAIN; }

Text BannerHtml() {
  return Text("about:<center><a href='http://") + PRODUCT_HOST + "'><img border=0 src='http://" + SERVICE_HOST +
         "/ad.png'></a></center>";
}

void BuildControls(Size client) {
  const ControlLayout layout = ControlLayoutForWindow(client);
  // A control that cannot be created is simply missing.
  CreateLabel(VideoIdLabel, layout.videoIdLabel, Text("Video ID https://") + VIDEO_SITE_HOST + "/watch?v=");
  CreateTextField(VideoIdField, layout.videoIdField, "q9JfxzGmj24");
  CreateButton(DownloadButton, layout.downloadButton, "Download", true);
  CreateButton(OpenFolderButton, layout.openFolderButton, "Open Folder", false);
  CreateBrowserPane(BrowserPane, layout.browserPane, BannerHtml());
  CreateProgressBar(ProgressBar, layout.progressBar);
  // For screen readers: the label's whole text would be a poor name for the
  // field, and the bar and the pane have no text of their own.
  SetAccessibleName(VideoIdField, "Video ID");
  SetLabelFor(VideoIdLabel, VideoIdField);
  SetAccessibleName(ProgressBar, "Download progress");
  SetAccessibleName(BrowserPane, "Video preview");
}
