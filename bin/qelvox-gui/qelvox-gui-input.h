// The input page: seven frames of fields and lists showing the edited
// input. Which handler each field runs and how it is validated lies in
// qelvox-gui-validation.h.
#ifndef QELVOX_GUI_INPUT_H
#define QELVOX_GUI_INPUT_H

#include <gtk/gtk.h>

#include "qel_data_structs.h"

// Builds the page from input; returns the page (a scrolled window).
GtkWidget *qelvox_gui_build_input_page(GtkWidget *window, qel_input *input);
// The vertical box of the seven frames, root of the page's controls.
GtkWidget *qelvox_gui_input_page_box();

// The typed field of a change kind (an entry, the detector-type combo box
// or the channel spin button), or none.
GtkWidget *qelvox_gui_field(int kind);
// Its change handler, to block it while the program sets the field.
gulong qelvox_gui_field_handler(int kind);
GtkWidget *qelvox_gui_outputfile_entry();
GtkWidget *qelvox_gui_comments_view();

// Writes a field's value from a snapshot, its handler blocked.
void qelvox_gui_show_field(int kind, qel_input *input);
// The lists of the page, refilled from a snapshot.
void qelvox_gui_show_composition(qel_composition *composition);
void qelvox_gui_show_layers(int list_kind, qel_layer *layers, int n_layers);
void qelvox_gui_show_excitation(qel_excitation *excitation);

#endif
