// The undo history of the input page as widgets see it: pushes, Undo and
// Redo with their labels, the refresh of the page from a snapshot, the
// edit state and the save buttons. The history itself is the plain model
// in model/undo_history.h.
#ifndef QELVOX_GUI_HISTORY_H
#define QELVOX_GUI_HISTORY_H

#include <gtk/gtk.h>

#include "model/change_kind.h"
#include "model/undo_history.h"
#include "qel_data_structs.h"

// Argument of IMPORT_FROM_FILE: the input imported from (the caller's), the
// OR of the imported sections and the file's path.
struct import_undo_data {
  qel_input *xi;
  int undo_rv;
  char *filename;
};

UndoHistory &qelvox_gui_history();

// Records one change of the page. data is what the change was made in:
// the field's entry, the combo box or spin button, an import_undo_data
// (kind 77), or what the kind's caller hands over.
void update_undo_buffer(int kind, gpointer data);
void undo_menu_click(GtkWidget *widget, gpointer data);
void redo_menu_click(GtkWidget *widget, gpointer data);

// Shows a whole input, or one section of it, on the page; nothing is
// pushed and no field is validated.
void change_all_values(qel_input *input);
void change_all_values_general(qel_input *input);
void change_all_values_composition(qel_input *input);
void change_all_values_geometry(qel_input *input);
void change_all_values_excitation(qel_input *input);
void change_all_values_beamabsorbers(qel_input *input);
void change_all_values_detectionabsorbers(qel_input *input);
void change_all_values_detectorsettings(qel_input *input);

// Restarts the history with input (taken over) and filename (the file just
// read, or qel_untitled_input_sentinel for a new input).
void reset_undo_buffer(qel_input *input, const char *filename);

// The edit state (CHECK_CHANGES_...) in status; the last-saved entry or
// none.
const UndoSaved *check_changes_saved(int *status);
int check_changeables();
// The validity flag of a typed field's kind, none for other kinds.
int *qelvox_gui_validity_flag(int kind);
void adjust_save_buttons();
void comments_changed(GtkTextBuffer *buffer, gpointer data);

// The comments view's whole text.
std::string qelvox_gui_comments_text();
// The Undo and Redo menu items' labels, for whoever needs to know whether
// anything can be undone or redone.
std::string qelvox_gui_undo_label();
std::string qelvox_gui_redo_label();
void qelvox_gui_set_undo_labels(const std::string &undo, gboolean undo_sensitive, const std::string &redo,
                                gboolean redo_sensitive);

#endif
