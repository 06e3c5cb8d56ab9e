/*
 * Each alias pairs std::unique_ptr with a deleter that calls the matching GLib release function,
 * so a handle that is reset, reassigned or goes out of scope frees its object once;
 * std::unique_ptr never calls the deleter on null.
 */
#pragma once

#include <glib-object.h>
#include <glib.h>

#include <memory>

// Owning handles for GLib allocations, the one set every layer and the
// service use, so that every exit path releases them without a hand-written
// free.

struct GFreeDeleter {
  void operator()(gpointer memory) const { g_free(memory); }
};
using GCharPtr = std::unique_ptr<char, GFreeDeleter>;

struct GObjectUnref {
  // Drops one reference, so the handle must hold a reference of its own, not a borrowed pointer.
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GMainLoopUnref {
  void operator()(GMainLoop* loop) const { g_main_loop_unref(loop); }
};
using GMainLoopPtr = std::unique_ptr<GMainLoop, GMainLoopUnref>;

struct GBytesUnref {
  void operator()(GBytes* bytes) const { g_bytes_unref(bytes); }
};
using GBytesPtr = std::unique_ptr<GBytes, GBytesUnref>;

struct GUriUnref {
  void operator()(GUri* uri) const { g_uri_unref(uri); }
};
using GUriPtr = std::unique_ptr<GUri, GUriUnref>;

// Frees every string of the null-terminated array and then the array, so its strings must not be
// freed separately.
struct GStrvFree {
  void operator()(char** strings) const { g_strfreev(strings); }
};
using GStrvPtr = std::unique_ptr<char*, GStrvFree>;

struct GChecksumFree {
  void operator()(GChecksum* checksum) const { g_checksum_free(checksum); }
};
using GChecksumPtr = std::unique_ptr<GChecksum, GChecksumFree>;
