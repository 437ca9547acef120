// The four layer tables of the input page (sample, beam absorbers,
// detection absorbers, detector crystal), each over a private working copy
// of its layers, with move, add, edit and remove buttons, the sample's
// reference-layer column, a right-click menu, the layer clipboard, and the
// routing of the Edit menu's Cut, Copy and Paste between the tables, the
// page's entries and the comments view.
#ifndef QELVOX_GUI_LAYER_TABLES_H
#define QELVOX_GUI_LAYER_TABLES_H

#include <gtk/gtk.h>

#include "qel_data_structs.h"
#include "qelvox-gui-layer-editor.h"

enum { N_ELEMENTS_COLUMN, ELEMENTS_COLUMN, DENSITY_COLUMN, THICKNESS_COLUMN, REFERENCE_COLUMN, NCOLUMNS_MATRIX };
enum { BUTTON_UP, BUTTON_DOWN, BUTTON_TOP, BUTTON_BOTTOM, BUTTON_DELETE, BUTTON_EDIT, BUTTON_ADD };

// The working copies (owned by the tables, replaced by the history when it
// writes a whole input into the page).
extern qel_composition *compositionS, *exc_compositionS, *det_compositionS, *crystal_compositionS;
extern GtkWidget *compositionW, *exc_compositionW, *det_compositionW, *crystal_compositionW;
extern GtkListStore *compositionL, *exc_compositionL, *det_compositionL, *crystal_compositionL;

// The editing slot shared with the layer editor, and the editor.
extern qel_layer *layer;
extern layerWidget *layerW;
extern GdkAtom LayerAtom;

// Builds the table of a kind (COMPOSITION, EXC_COMPOSITION,
// DET_COMPOSITION, CRYSTAL_COMPOSITION) from a copy of composition.
GtkWidget *initialize_matrix(qel_composition *composition, int kind);
// Refills a table's rows from layers (the working copy is left alone).
void qelvox_gui_fill_layer_table(int kind, qel_layer *layers, int n_layers, int reference_layer);
GtkWidget *qelvox_gui_layer_view(int kind);
GtkListStore *qelvox_gui_layer_store(int kind);
qel_composition *qelvox_gui_layer_working_copy(int kind);

// Builds the layer editor, interns the clipboard atom and connects the
// Edit menu, the toolbar, the page's entries and the comments view.
void qelvox_gui_init_layer_editing(GtkWidget *window, GtkWidget *page_root);

void layer_widget_hide_cb(GtkWidget *window, gpointer layer_widget);
void cut_button_clicked_cb(GtkWidget *item, gpointer window);
void copy_button_clicked_cb(GtkWidget *item, gpointer window);
void paste_button_clicked_cb(GtkWidget *item, gpointer window);
void enable_entry_signals(GtkWidget *entry);
gboolean comments_focus_in_cb(GtkWidget *view, GdkEventFocus *event, gpointer data);
gboolean comments_focus_out_cb(GtkWidget *view, GdkEventFocus *event, gpointer data);
void comments_buffer_notify_has_selection_cb(GObject *buffer, GParamSpec *spec, gpointer data);

#endif
