// The layer editor: one window, built once and only shown and hidden, in
// which the user composes a layer for one of the layer tables from
// chemical formulas with weights in percent, the NIST catalogue of the
// atomic-data library or the user's own catalogue, plus its density and
// thickness. It works on a shared editing slot: the table puts a copy of
// the layer there (or nothing for a new one), shows the window, and takes
// the slot's content when the window hides (nothing after Cancel).
#ifndef QELVOX_GUI_LAYER_EDITOR_H
#define QELVOX_GUI_LAYER_EDITOR_H

#include <gtk/gtk.h>

#include "qel_data_structs.h"

enum { LW_ADD = 0, LW_EDIT = 1 };
enum { CW_ADD = 0, CW_EDIT = 1 };
enum { SYMBOL_COLUMN, WEIGHT_COLUMN, N_COLUMNS_LAYER };

struct compoundWidget;

struct layerWidget {
  GtkWidget *window;
  GtkListStore *store;
  qel_layer **my_layer;
  GtkWidget *sumEntry;
  GtkWidget *densityEntry;
  GtkWidget *thicknessEntry;
  GtkWidget *editButton;
  GtkWidget *okButton;
  GtkWidget *cancelButton;
  GtkWidget *removeButton;
  GtkWidget *addButton;
  GtkWidget *predefButton;
  GtkWidget *addToCatalogButton;
  GtkWidget *normalizeButton;
  GtkWidget *tree;
  // Set and read by the layer tables only.
  int matrixKind;
  int AddOrEdit;
  int layerNumber;
  GtkTreeIter iter;
  gulong densityG;
  gulong thicknessG;
  compoundWidget *cw;
};

struct compoundWidget {
  GtkWidget *dialog;
  GtkWidget *compoundEntry;
  GtkWidget *weightEntry;
  GtkWidget *okButton;
  GtkWidget *cancelButton;
  int kind;
  layerWidget *lw;
  int index;
};

// Builds the editor (hidden) bound to the editing slot, transient for the
// main window; the caller connects its window's "hide".
layerWidget *initialize_layer_widget(qel_layer **slot, GtkWidget *main_window);
compoundWidget *initialize_compound_widget(layerWidget *lw, GtkWidget *parent);

#endif
