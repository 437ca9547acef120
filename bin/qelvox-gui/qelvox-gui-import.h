// Import of an excitation spectrum from a text file into one of the two
// excitation tables, as one step of the undo history.
#ifndef QELVOX_GUI_IMPORT_H
#define QELVOX_GUI_IMPORT_H

#include <gtk/gtk.h>

// The Import button of either table; data is the table's kind_and_window.
void import_button_clicked_cb(GtkButton *button, gpointer data);

#endif
