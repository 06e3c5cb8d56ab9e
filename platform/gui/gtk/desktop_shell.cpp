/*
 * Opens a path with the desktop's default handler for that file or folder. It looks up the
 * handler, picks a working folder and passes the file's URI; desktop-file handlers start in that
 * folder, other handlers are launched plainly. False for an empty path, no handler or a failed
 * launch.
 */
#include "platform/gui/desktop_shell.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <unistd.h>

#include "glib/glib_handles.h"
#include "platform/gui/gtk/gtk_window.h"

namespace {

// Runs in the launched process between fork and exec: only chdir, which is
// safe there.
void EnterFolder(gpointer folder) {
  if (chdir(static_cast<const char*>(folder)) != 0) {
    // The handler then starts in our own working directory.
  }
}

}  // namespace

bool LaunchOrOpen(const Text& path) {
  if (path.empty()) return false;
  const GObjectPtr<GAppLaunchContext> context = DisplayLaunchContext();
  GAppLaunchContext* launchContext = context.get();
  GObjectPtr<GFile> file(g_file_new_for_path(path.c_str()));
  GError* rawError = nullptr;
  GObjectPtr<GAppInfo> handler(g_file_query_default_handler(file.get(), nullptr, &rawError));
  // The error is only freed; callers learn of the failure through the false result.
  GErrorPtr error(rawError);
  if (handler == nullptr) return false;

  // A folder becomes its own working folder; for "/home/a/clip.mp4" it is "/home/a".
  GCharPtr folder(g_file_query_file_type(file.get(), G_FILE_QUERY_INFO_NONE, nullptr) == G_FILE_TYPE_DIRECTORY
                      ? g_file_get_path(file.get())
                      : g_path_get_dirname(path.c_str()));
  GCharPtr uri(g_file_get_uri(file.get()));
  // A one-element list on the stack, borrowed by the launch call only while it runs.
  GList uris{uri.get(), nullptr, nullptr};
  rawError = nullptr;
  bool launched;
  if (G_IS_DESKTOP_APP_INFO(handler.get())) {
    launched = g_desktop_app_info_launch_uris_as_manager(G_DESKTOP_APP_INFO(handler.get()), &uris, launchContext,
                                                         G_SPAWN_SEARCH_PATH, EnterFolder, folder.get(), nullptr,
                                                         nullptr, &rawError);
  } else {
    launched = g_app_info_launch_uris(handler.get(), &uris, launchContext, &rawError);
  }
  error.reset(rawError);
  return launched;
}
