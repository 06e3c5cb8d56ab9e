#pragma once

#include <cstdint>

#include "base/text.h"
#include "platform/gui/geometry.h"

// The main window's layout: its size and place, its title, and its six
// controls with their numbers, boxes and first texts. Fixed once at start-up
// from the desktop size.

// The main window's controls by number: events carry these, and the control
// operations take them.
constexpr int32_t VideoIdLabel = 0;
constexpr int32_t VideoIdField = 1;
constexpr int32_t DownloadButton = 2;
constexpr int32_t OpenFolderButton = 3;
constexpr int32_t BrowserPane = 10;
constexpr int32_t ProgressBar = 20;

// "Youtube to Mp4 - " and the product's domain.
Text WindowTitle();

// The browser pane's first page: the service's banner picture, linked to the
// product's site.
Text BannerHtml();

// Client size: a third of the desktop's width (remainder dropped) and 0.8 of
// its height rounded to the nearest pixel.
Size WindowSizeForDesktop(Size desktop);

// Top-left corner that centres a window of `outer` size (frame included) on
// a screen of `screen` size; 0 on an axis where the window is larger.
Point CentredPosition(Size screen, Size outer);

struct ControlLayout {
  Rect videoIdLabel;
  Rect videoIdField;
  Rect downloadButton;
  Rect openFolderButton;
  Rect browserPane;
  Rect progressBar;
};

// Where the controls sit in a client area of `client` size. Four are at fixed
// places; the pane fills the window below them with a 10-pixel margin and
// the bar is centred. On narrow desktops the buttons lie partly or wholly
// outside the client area.
ControlLayout ControlLayoutForWindow(Size client);

// Creates the six controls in their fixed order on the open main window;
// returns once the browser pane is ready and has been handed the banner.
void BuildControls(Size client);
