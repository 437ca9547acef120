// Field validation of the input page: every keystroke is checked, an
// invalid value turns its field red and locks the rest of the page until
// it is corrected or undone.
#ifndef QELVOX_GUI_VALIDATION_H
#define QELVOX_GUI_VALIDATION_H

#include <gtk/gtk.h>

struct val_changed {
  int kind;
  int *check;
};

void double_changed(GtkWidget *entry, gpointer data);
void pos_int_changed(GtkWidget *entry, gpointer data);
void detector_type_changed(GtkComboBox *combo, gpointer data);
void detector_nchannels_changed(GtkSpinButton *spin, gpointer data);

// Whether a field error is pending, and the field that holds it.
bool qelvox_gui_field_error_pending();
GtkWidget *qelvox_gui_field_error_widget();
void undo_menu_click_with_error();
void undo_menu_fix_after_error();
// Drops a pending error as New and Open do: colour and controls back.
void qelvox_gui_discard_field_error();

// The page's controls, collected once the window is complete.
void get_control_widgets(GtkWidget *root);
void adjust_control_widgets(GtkWidget *widget, int sensitivity);

#endif
