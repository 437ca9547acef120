// Preferences: the settings file and the layer catalogue (plain models in
// model/), the Preferences window and the fatal preferences error.
#ifndef QELVOX_GUI_PREFS_H
#define QELVOX_GUI_PREFS_H

#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>

#include "model/layer_catalogue.h"
#include "model/preferences.h"

struct qel_preferences_data {
  GtkWidget *window;  // the parent, the main window
  int page;           // always 0: the window opens on its first page
};

// Builds and shows the modal Preferences window.
void qelvox_gui_launch_preferences(GtkWidget *widget, qel_preferences_data *data);

// Shows "A serious error occurred while checking ..." and ends the process
// with status 1 once the dialog is closed.
[[noreturn]] void preferences_error_handler(GtkWidget *parent);

// The window while it is open, for whoever needs to reach it.
GtkWidget *qelvox_gui_preferences_window();

#endif
