#include "platform/gui/window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkkeysyms.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/gui/events.h"
#include "platform/gui/gtk/gtk_window.h"
#include "platform/os/threads.h"

namespace {

GtkWidget* mainWindow = nullptr;
GtkWidget* surface = nullptr;

// The controls on the window, in creation order.
std::vector<ControlEntry> controls;
int muteDepth = 0;

// The primary monitor, else the first one; null when the display lists none.
GdkMonitor* PrimaryMonitor(GdkDisplay* display) {
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  return monitor;
}

Point PrimaryScreenOrigin(GdkDisplay* display) {
  GdkMonitor* monitor = PrimaryMonitor(display);
  if (monitor == nullptr) return {};
  GdkRectangle area;
  gdk_monitor_get_geometry(monitor, &area);
  return {area.x, area.y};
}

// --- Styles ---------------------------------------------------------------

// The main window's widget name, which the control styles are scoped to.
constexpr char MAIN_WINDOW_STYLE_NAME[] = "main-window";

// Lets the main window's controls take the exact sizes the program gives them
// (the theme's minimum heights are taller than a 25-pixel field or button)
// and lets the progress bar fill its box. Other windows, the save dialog
// among them, keep the theme as it is. Installed once.
void InstallControlStyles() {
  static bool installed = false;
  if (installed) return;
  GdkScreen* screen = gdk_screen_get_default();
  if (screen == nullptr) return;
  const std::string scope = std::string("#") + MAIN_WINDOW_STYLE_NAME;
  const std::string css = scope + " entry, " + scope + " button {" +
                          " min-height: 0; min-width: 0; padding-top: 0; padding-bottom: 0; }\n" + scope +
                          " progressbar trough { min-height: 48px; }\n" + scope +
                          " progressbar progress { min-height: 46px; }\n";
  GObjectPtr<GtkCssProvider> provider(gtk_css_provider_new());
  gtk_css_provider_load_from_data(provider.get(), css.c_str(), -1, nullptr);
  gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(provider.get()),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  installed = true;
}

// --- Frame extents --------------------------------------------------------

// The borders the window manager adds around a window's client area.
struct FrameExtents {
  int left = 0;
  int right = 0;
  int top = 0;
  int bottom = 0;
};

struct XFreeDeleter {
  void operator()(unsigned char* p) const {
    if (p) XFree(p);
  }
};

bool ReadFrameExtents(Display* display, Window window, Atom property, FrameExtents& extents) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long remaining = 0;
  unsigned char* raw = nullptr;
  const int status =
      XGetWindowProperty(display, window, property, 0, 4, False, XA_CARDINAL, &type, &format, &count, &remaining, &raw);
  std::unique_ptr<unsigned char, XFreeDeleter> data(raw);
  if (status != Success || type != XA_CARDINAL || format != 32 || count != 4) return false;
  const auto* values = reinterpret_cast<const long*>(data.get());  // format 32 arrives as longs
  extents = {static_cast<int>(values[0]), static_cast<int>(values[1]), static_cast<int>(values[2]),
             static_cast<int>(values[3])};
  return true;
}

// Asks the window manager which frame it will give `window` (realized, not
// yet shown), so that the window can be placed before it appears. All zero
// when there is no window manager or it does not answer in time.
FrameExtents RequestFrameExtents(GtkWidget* window) {
  FrameExtents extents;
  GdkWindow* gdkWindow = gtk_widget_get_window(window);
  if (gdkWindow == nullptr || !GDK_IS_X11_WINDOW(gdkWindow)) return extents;
  GdkScreen* screen = gdk_window_get_screen(gdkWindow);
  if (!gdk_x11_screen_supports_net_wm_hint(screen, gdk_atom_intern_static_string("_NET_REQUEST_FRAME_EXTENTS")))
    return extents;

  GdkDisplay* gdkDisplay = gdk_window_get_display(gdkWindow);
  Display* display = GDK_DISPLAY_XDISPLAY(gdkDisplay);
  const Window xid = GDK_WINDOW_XID(gdkWindow);
  const Atom property = gdk_x11_get_xatom_by_name_for_display(gdkDisplay, "_NET_FRAME_EXTENTS");

  XEvent request{};
  request.xclient.type = ClientMessage;
  request.xclient.window = xid;
  request.xclient.message_type = gdk_x11_get_xatom_by_name_for_display(gdkDisplay, "_NET_REQUEST_FRAME_EXTENTS");
  request.xclient.format = 32;
  XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &request);
  XFlush(display);

  // The window manager answers by setting a property on the window; a busy
  // one may take a moment, a broken one never answers.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  while (!ReadFrameExtents(display, xid, property, extents)) {
    if (std::chrono::steady_clock::now() > deadline) return FrameExtents{};
    Pause(1);
  }
  return extents;
}

// --- Keyboard -------------------------------------------------------------

bool CanTakeFocus(const ControlEntry& control) {
  return control.tabStop && gtk_widget_is_visible(control.widget) && gtk_widget_is_sensitive(control.widget);
}

// Index of the control that holds the focus (or contains the widget that
// does), -1 when none.
int FocusedIndex(GtkWidget* window) {
  GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(window));
  if (focus == nullptr) return -1;
  for (size_t i = 0; i < controls.size(); ++i) {
    GtkWidget* widget = controls[i].widget;
    if (focus == widget || gtk_widget_is_ancestor(focus, widget)) return static_cast<int>(i);
  }
  return -1;
}

void MoveFocus(GtkWidget* window, bool forward) {
  const int count = static_cast<int>(controls.size());
  if (count == 0) return;
  const int from = FocusedIndex(window);
  // With nothing focused, forward starts at the first and backward at the last.
  int index = from >= 0 ? from : (forward ? -1 : count);
  for (int step = 0; step < count; ++step) {
    index = forward ? (index + 1) % count : (index - 1 + count) % count;
    if (CanTakeFocus(controls[index])) {
      gtk_widget_grab_focus(controls[index].widget);
      return;
    }
  }
}

bool FocusIsButton(GtkWidget* window) {
  const int index = FocusedIndex(window);
  return index >= 0 && controls[index].kind == ControlKind::Button;
}

// The main window's own key bindings, seen before the focused control.
gboolean OnMainWindowKeyPress(GtkWidget* window, GdkEventKey* event, gpointer) {
  const guint modifiers = event->state & gtk_accelerator_get_default_mod_mask();
  switch (event->keyval) {
    case GDK_KEY_Tab:
    case GDK_KEY_KP_Tab:
    case GDK_KEY_ISO_Left_Tab:
      if ((modifiers & ~GDK_SHIFT_MASK) != 0) return FALSE;  // Ctrl+Tab and the like stay with the control
      MoveFocus(window, event->keyval != GDK_KEY_ISO_Left_Tab && (modifiers & GDK_SHIFT_MASK) == 0);
      return TRUE;
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
    case GDK_KEY_ISO_Enter:
      return FocusIsButton(window) ? TRUE : FALSE;
    default:
      return FALSE;
  }
}

// --- The window's own signals ---------------------------------------------

gboolean OnDeleteEvent(GtkWidget*, GdkEvent*, gpointer) {
  // The close box only asks; the program decides when the window goes.
  QueueEvent(EVENT_CLOSE_WINDOW, 0);
  return TRUE;
}

void OnRealize(GtkWidget* window, gpointer) {
  // A title bar with the window menu and a close box only: no minimise, no
  // maximise, no resizing.
  GdkWindow* gdkWindow = gtk_widget_get_window(window);
  gdk_window_set_functions(gdkWindow, static_cast<GdkWMFunction>(GDK_FUNC_MOVE | GDK_FUNC_CLOSE));
  gdk_window_set_decorations(gdkWindow,
                             static_cast<GdkWMDecoration>(GDK_DECOR_BORDER | GDK_DECOR_TITLE | GDK_DECOR_MENU));
}

void OnDestroy(GtkWidget*, gpointer) {
  controls.clear();  // the window is going: its controls with it
  mainWindow = nullptr;
  surface = nullptr;
}

}  // namespace

Size DesktopSize() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return {};
  if (GdkMonitor* monitor = PrimaryMonitor(display)) {
    GdkRectangle area;
    gdk_monitor_get_geometry(monitor, &area);
    return {area.width, area.height};
  }
  // No monitor list: the whole screen.
  GdkWindow* root = gdk_screen_get_root_window(gdk_display_get_default_screen(display));
  return {gdk_window_get_width(root), gdk_window_get_height(root)};
}

GObjectPtr<GAppLaunchContext> DisplayLaunchContext() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return nullptr;
  return GObjectPtr<GAppLaunchContext>(G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display)));
}

GtkWindow* MainWindow() { return mainWindow ? GTK_WINDOW(mainWindow) : nullptr; }

bool OpenMainWindow(const Text& title, Size clientSize, const std::function<Point(Size outerSize)>& place) {
  if (mainWindow != nullptr) return false;
  InstallControlStyles();
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (window == nullptr) return false;
  mainWindow = window;
  gtk_widget_set_name(window, MAIN_WINDOW_STYLE_NAME);
  gtk_window_set_title(GTK_WINDOW(window), title.c_str());
  gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
  g_signal_connect(window, "delete-event", G_CALLBACK(OnDeleteEvent), nullptr);
  g_signal_connect(window, "realize", G_CALLBACK(OnRealize), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(OnDestroy), nullptr);
  g_signal_connect(window, "key-press-event", G_CALLBACK(OnMainWindowKeyPress), nullptr);

  // A GtkLayout rather than a GtkFixed: it keeps exactly the size it is given
  // while controls may lie partly or wholly outside it (narrow desktops),
  // where a GtkFixed would grow the window to hold them.
  surface = gtk_layout_new(nullptr, nullptr);
  gtk_widget_set_size_request(surface, clientSize.width, clientSize.height);
  gtk_container_add(GTK_CONTAINER(window), surface);

  gtk_widget_realize(window);
  const FrameExtents frame = RequestFrameExtents(window);
  const Size outer{clientSize.width + frame.left + frame.right, clientSize.height + frame.top + frame.bottom};
  const Point position = place(outer);
  const Point origin = PrimaryScreenOrigin(gtk_widget_get_display(window));
  // The window manager places the frame's top-left corner here.
  gtk_window_move(GTK_WINDOW(window), origin.x + position.x, origin.y + position.y);

  gtk_widget_show(surface);
  gtk_widget_show(window);
  gtk_window_present(GTK_WINDOW(window));
  return true;
}

void DestroyMainWindow() {
  if (mainWindow != nullptr) gtk_widget_destroy(mainWindow);
}

bool AddControl(int32_t number, ControlKind kind, GtkWidget* widget, Rect box, bool tabStop) {
  if (surface == nullptr || FindControl(number) != nullptr) {
    g_object_ref_sink(widget);
    gtk_widget_destroy(widget);
    g_object_unref(widget);
    return false;
  }
  gtk_widget_set_size_request(widget, box.width, box.height);
  gtk_layout_put(GTK_LAYOUT(surface), widget, box.x, box.y);
  controls.push_back({number, kind, widget, tabStop});
  gtk_widget_show(widget);
  return true;
}

const ControlEntry* FindControl(int32_t number) {
  for (const ControlEntry& entry : controls)
    if (entry.number == number) return &entry;
  return nullptr;
}

bool ControlEventsMuted() { return muteDepth > 0; }

MuteControlEvents::MuteControlEvents() { ++muteDepth; }
MuteControlEvents::~MuteControlEvents() { --muteDepth; }
