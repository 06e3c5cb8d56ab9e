#pragma once

#include <cstdint>
#include <functional>

#include "base/text.h"

// The user-interface thread and its event queue.
//
// A click, from the toolkit's signal to the command:
//   GTK "clicked" on the button -> RaiseControlEvent (gtk/controls.cpp) ->
//   QueueEvent(EVENT_CONTROL, number) -> NextEvent in the event loop
//   (app/application.cpp) -> EventControl() names the button -> the command.
//   On Windows: BN_CLICKED reaches the main window's WM_COMMAND ->
//   RaiseControlEvent (win32/window.cpp) -> QueueEvent, and on as above.
// A bar update, from the worker to the widget:
//   the worker's host calls SetControlState (controls.h) on its own thread ->
//   RunOnUiThreadAndWait posts it as an idle task (on Windows: a message to
//   the UI thread's task window) -> the UI thread's next main-loop iteration
//   (NextEvent, a dialog or the pane's readiness wait) runs it ->
//   ApplyProgressValue sets the GtkProgressBar (the progress control) -> the
//   worker goes on.
//
// The UI thread is the one that set the toolkit up. It alone touches windows
// and controls; other threads hand it work.

// Sets the toolkit up on the calling thread, which becomes the UI thread.
// `programName` names the program to the window system where it takes a name
// (the window class, the accessible application's name); it must be set
// before anything else of the toolkit runs. False when there is no display to
// open windows on.
bool InitUiThread(const Text& programName);

bool OnUiThread();

// Runs `task` on the UI thread at its next main-loop iteration and returns at
// once. The task is a value: it owns what it needs.
void PostToUiThread(std::function<void()> task);

// Runs `task` on the UI thread and returns once it has run; on the UI thread
// itself it runs at once. Works while the UI thread waits for events, waits
// for the browser pane or shows a dialog, since all of them iterate the same
// main loop.
void RunOnUiThreadAndWait(std::function<void()> task);

// One iteration of the UI thread's main loop. With `mayBlock` it sleeps until
// something happens. True when something was dispatched.
bool PumpUiOnce(bool mayBlock);

// The event queue of the UI thread. Controls and the window put events in;
// the event loop takes them out oldest first.

// A control reported an action or a change; the event carries its number.
constexpr int32_t EVENT_CONTROL = 13100;
// The user asked to close the main window (close box, window menu, Alt+F4);
// the event carries 0, the window's number. Nothing is closed by it.
constexpr int32_t EVENT_CLOSE_WINDOW = 13116;

// Blocks until it has something to return: the oldest queued event's code,
// else, after one main-loop iteration that queued nothing, 0.
int32_t NextEvent();

// The number carried by the event that NextEvent returned last (0 after a
// plain iteration).
int32_t EventControl();

// UI thread only.
void QueueEvent(int32_t code, int32_t number);
void DiscardEvents();
