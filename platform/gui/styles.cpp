/*
 * Installs application-priority CSS once per process, scoped by widget name to the main window. It
 * zeroes the entry and button minimum sizes and sets the progress bar heights.
 */
#include "platform/gui/styles.h"

#include <gtk/gtk.h>

#include <string>

#include "base/glib_handles.h"

void InstallControlStyles() {
  static bool installed = false;
  // `installed` is set only after the provider is added, so a call made with no default screen is
  // tried again on the next call.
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
