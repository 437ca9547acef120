// The tree of an input's parameters from which batch mode takes the one or
// two values it scans, with the rules for choosing them.
#ifndef QELVOX_GUI_PARAMETER_TREE_H
#define QELVOX_GUI_PARAMETER_TREE_H

#include <gtk/gtk.h>

#include "model/parameter_tree.h"
#include "qel_data_structs.h"

enum {
  INPUT_PARAMETER_COLUMN,
  INPUT_VALUE_COLUMN,
  INPUT_SELECTABLE_COLUMN,
  INPUT_XPATH_COLUMN,
  INPUT_ALLOWED_COLUMN,
  INPUT_N_COLUMNS
};

// A scrolled window whose child is the tree view of the input's
// parameters; with with_colors the selectable rows are highlighted.
GtkWidget *get_inputfile_treeview(qel_input *input, int with_colors);

void parameter_selection_changed_cb(GtkTreeSelection *selection, GtkWidget *okButton);
void parameter_row_activated_cb(GtkTreeView *tree_view, GtkTreePath *path, GtkTreeViewColumn *column,
                                GtkWidget *okButton);

#endif
