/*
 * Builds the main window's title, the browser pane's first page and its six controls, each placed
 * in the box that ControlLayoutForWindow computes from the client size.
 */
#include "app/build_controls.h"

#include "app/build_config.h"
#include "app/control_numbers.h"
#include "app/window_layout.h"
#include "platform/gui/browser_pane.h"
#include "platform/gui/controls.h"

Text WindowTitle() { return Text("Youtube to Mp4 - ") + PRODUCT_DOMAIN; }

Text BannerHtml() {
  // The pane's address is "about:" followed by the page itself; the link leads to the product host
  // and the picture comes from the service host.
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
}
