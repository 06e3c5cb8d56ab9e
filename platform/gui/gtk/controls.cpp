/*
 * Creates the main window's labels, text fields, buttons and progress bars through AddControl and
 * reads or changes them by their number. GetControlText and SetControlState run their work on the
 * UI thread and wait for it; SetControlText runs at once on the UI thread and otherwise posts the
 * work without waiting. Writes happen under MuteControlEvents, so only the user's edits, focus
 * changes and clicks queue EVENT_CONTROL with the control's number. A progress bar's moving band
 * is a timer kept as object data on the bar, dropped when a position is set or the bar is
 * destroyed.
 */
#include "platform/gui/controls.h"

#include <gtk/gtk.h>

#include "platform/gui/events.h"
#include "platform/gui/gtk/gtk_browser_pane.h"
#include "platform/gui/gtk/gtk_window.h"

namespace {

constexpr guint PULSE_INTERVAL_MS = 100;
constexpr char PULSE_KEY[] = "pulse-timer";

// The moving band's timer, stopped when the bar leaves that look or goes.
struct PulseTimer {
  guint source;
  // Removing the GLib source here ties the timer's life to the object data: replacing or clearing
  // the data deletes this object and so stops the pulses.
  ~PulseTimer() { g_source_remove(source); }
};

gboolean Pulse(gpointer bar) {
  gtk_progress_bar_pulse(GTK_PROGRESS_BAR(bar));
  return G_SOURCE_CONTINUE;
}

void DeletePulseTimer(gpointer timer) { delete static_cast<PulseTimer*>(timer); }

// Setting the key to null runs DeletePulseTimer on the stored timer, whose destructor removes its
// source; with no timer stored this does nothing.
void StopPulse(GtkWidget* bar) { g_object_set_data(G_OBJECT(bar), PULSE_KEY, nullptr); }

// -1 starts the moving band; any other value stops it and sets the position.
void ApplyProgressValue(GtkWidget* bar, int32_t value) {
  if (value == -1) {
    // A second -1 would otherwise start another timer, and replacing the data would delete the
    // first one only because of the destroy function.
    if (g_object_get_data(G_OBJECT(bar), PULSE_KEY) != nullptr) return;  // already moving
    gtk_progress_bar_pulse(GTK_PROGRESS_BAR(bar));
    g_object_set_data_full(G_OBJECT(bar), PULSE_KEY, new PulseTimer{g_timeout_add(PULSE_INTERVAL_MS, Pulse, bar)},
                           DeletePulseTimer);
    return;
  }
  StopPulse(bar);
  // Values other than -1 are clamped: for example 150 gives 100 and a fraction of 1.0, and -5
  // gives 0.
  const int32_t position = value < 0 ? 0 : (value > 100 ? 100 : value);
  gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(bar), position / 100.0);
}

// The control's number travels as the signal's user data, packed with GINT_TO_POINTER when the
// handler is connected.
void RaiseControlEvent(GtkWidget*, gpointer number) {
  if (!ControlEventsMuted()) QueueEvent(EVENT_CONTROL, GPOINTER_TO_INT(number));
}

gboolean RaiseFocusEvent(GtkWidget* widget, GdkEvent*, gpointer number) {
  RaiseControlEvent(widget, number);
  return FALSE;  // the field still needs the focus change itself
}

Text ReadControlText(int32_t number) {
  const ControlEntry* control = FindControl(number);
  if (control == nullptr) return Text();
  switch (control->kind) {
    case ControlKind::Label:
      return Text(gtk_label_get_text(GTK_LABEL(control->widget)));
    case ControlKind::TextField:
      return Text(gtk_entry_get_text(GTK_ENTRY(control->widget)));
    case ControlKind::Button:
      return Text(gtk_button_get_label(GTK_BUTTON(control->widget)));
    case ControlKind::BrowserPane:
      return BrowserPaneText(control->widget);
    case ControlKind::ProgressBar:
      // A progress bar has no text, so it reads as empty.
      return Text();
  }
  return Text();
}

void WriteControlText(int32_t number, const Text& text) {
  const ControlEntry* control = FindControl(number);
  if (control == nullptr) return;
  // GTK setters such as gtk_entry_set_text emit "changed" synchronously; the mute keeps that from
  // reaching the queue as a user event.
  MuteControlEvents mute;
  switch (control->kind) {
    case ControlKind::Label:
      gtk_label_set_text(GTK_LABEL(control->widget), text.c_str());
      break;
    case ControlKind::TextField:
      gtk_entry_set_text(GTK_ENTRY(control->widget), text.c_str());
      break;
    case ControlKind::Button:
      gtk_button_set_label(GTK_BUTTON(control->widget), text.c_str());
      break;
    case ControlKind::BrowserPane:
      OpenInBrowserPane(control->widget, text);
      break;
    case ControlKind::ProgressBar:
      break;
  }
}

void WriteControlState(int32_t number, int32_t value) {
  const ControlEntry* control = FindControl(number);
  // The value only means something to a progress bar; other kinds ignore it.
  if (control != nullptr && control->kind == ControlKind::ProgressBar) ApplyProgressValue(control->widget, value);
}

AtkObject* AccessibleOf(int32_t number) {
  const ControlEntry* control = FindControl(number);
  return control == nullptr ? nullptr : gtk_widget_get_accessible(control->widget);
}

}  // namespace

bool CreateLabel(int32_t number, Rect box, const Text& text) {
  GtkWidget* label = gtk_label_new(text.c_str());  // plain text: no mnemonic, no markup
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_line_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD);
  // Without a width in characters a wrapping label asks for its whole text
  // on one line; its box decides the width instead.
  gtk_label_set_max_width_chars(GTK_LABEL(label), 1);
  gtk_label_set_xalign(GTK_LABEL(label), 0.0F);
  gtk_label_set_yalign(GTK_LABEL(label), 0.0F);
  return AddControl(number, ControlKind::Label, label, box, false);
}

bool CreateTextField(int32_t number, Rect box, const Text& text) {
  GtkWidget* field = gtk_entry_new();
  gtk_entry_set_text(GTK_ENTRY(field), text.c_str());
  gtk_entry_set_width_chars(GTK_ENTRY(field), 1);  // its box gives the width
  // Enter in the field does not press the window's default button.
  gtk_entry_set_activates_default(GTK_ENTRY(field), FALSE);
  gtk_entry_set_has_frame(GTK_ENTRY(field), TRUE);
  // Signals are connected only after AddControl succeeds, because on failure it has already
  // destroyed the widget.
  if (!AddControl(number, ControlKind::TextField, field, box, true)) return false;
  gpointer data = GINT_TO_POINTER(number);
  g_signal_connect(field, "changed", G_CALLBACK(RaiseControlEvent), data);
  g_signal_connect(field, "focus-in-event", G_CALLBACK(RaiseFocusEvent), data);
  g_signal_connect(field, "focus-out-event", G_CALLBACK(RaiseFocusEvent), data);
  return true;
}

bool CreateButton(int32_t number, Rect box, const Text& text, bool isDefault) {
  GtkWidget* button = gtk_button_new_with_label(text.c_str());
  if (!AddControl(number, ControlKind::Button, button, box, true)) return false;
  if (isDefault) {
    // A widget must be allowed to be the default before it can grab it.
    gtk_widget_set_can_default(button, TRUE);
    gtk_widget_grab_default(button);
  }
  g_signal_connect(button, "clicked", G_CALLBACK(RaiseControlEvent), GINT_TO_POINTER(number));
  return true;
}

bool CreateProgressBar(int32_t number, Rect box) {
  GtkWidget* bar = gtk_progress_bar_new();
  gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(bar), 0.0);
  if (!AddControl(number, ControlKind::ProgressBar, bar, box, false)) return false;
  // Clearing the timer on destroy stops the pulses from reaching a bar that is going away.
  g_signal_connect(bar, "destroy", G_CALLBACK(StopPulse), nullptr);
  return true;
}

Text GetControlText(int32_t number) {
  Text text;
  // The wait guarantees that the text captured by reference has been filled before it is returned.
  RunOnUiThreadAndWait([number, &text] { text = ReadControlText(number); });
  return text;
}

void SetControlText(int32_t number, const Text& text) {
  if (OnUiThread()) {
    WriteControlText(number, text);
  } else {
    // The text is captured by value because this call may return before the posted task runs.
    PostToUiThread([number, text] { WriteControlText(number, text); });
  }
}

void SetControlState(int32_t number, int32_t value) {
  RunOnUiThreadAndWait([number, value] { WriteControlState(number, value); });
}

void SetAccessibleName(int32_t number, const Text& name) {
  if (AtkObject* accessible = AccessibleOf(number)) atk_object_set_name(accessible, name.c_str());
}

void SetLabelFor(int32_t labelNumber, int32_t controlNumber) {
  AtkObject* label = AccessibleOf(labelNumber);
  AtkObject* control = AccessibleOf(controlNumber);
  if (label == nullptr || control == nullptr) return;
  // Set on the accessible objects rather than through a mnemonic widget: the
  // label has no mnemonic, and the field's keyboard handling stays as it is.
  atk_object_add_relationship(control, ATK_RELATION_LABELLED_BY, label);
  atk_object_add_relationship(label, ATK_RELATION_LABEL_FOR, control);
}
