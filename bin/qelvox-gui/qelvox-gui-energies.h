// The excitation tables of the input page: discrete lines and continuous
// spectrum points of the current input, with their edit windows and the
// Add, Edit, Remove, Import, Clear and Scale buttons. The tables keep no
// copy of their own: they show the excitation of the history's current
// snapshot and are refilled from it after every change.
#ifndef QELVOX_GUI_ENERGIES_H
#define QELVOX_GUI_ENERGIES_H

#include <gtk/gtk.h>

#include "qel_data_structs.h"

// Columns of a table's list store; the discrete store has all nine, the
// continuous one the first seven.
enum {
  ENERGY_COLUMN = 0,
  HOR_INTENSITY_COLUMN,
  VER_INTENSITY_COLUMN,
  SIGMA_X_COLUMN,
  SIGMA_XP_COLUMN,
  SIGMA_Y_COLUMN,
  SIGMA_YP_COLUMN,
  DISTRIBUTION_TYPE_COLUMN,
  SCALE_PARAMETER_COLUMN,
  NCOLUMNS_ENERGIES
};

struct energiesWidget {
  GtkListStore *store;
  GtkWidget *widget;  // the box of table and buttons
};

// The two tables; whoever replaces the excitation refills them through
// qelvox_gui_fill_discrete_store / qelvox_gui_fill_continuous_store.
extern energiesWidget *discWidget;
extern energiesWidget *contWidget;

// Data of the Import, Clear and Scale buttons.
struct kind_and_window {
  int kind;  // 0 discrete, 1 continuous
  GtkWidget *main_window;
};

// The editing state shared with the undo history: the pending line or
// point of an add or edit (or an imported array), taken over and freed by
// the history when the change is pushed; the rows the change acts on.
extern qel_energy_discrete *energy_disc;
extern qel_energy_continuous *energy_cont;
extern int current_index;
extern int *delete_current_indices;
extern int delete_current_nindices;
extern int addOrEdit;   // 0 add, 1 edit
extern int discOrCont;  // 0 discrete, 1 continuous

// Builds both edit windows and both tables (filled from excitation) and
// returns the box that holds them.
GtkWidget *initialize_energies(qel_excitation *excitation, GtkWidget *main_window);

// Empties a table and fills it from the array.
void qelvox_gui_fill_discrete_store(GtkListStore *store, const qel_energy_discrete *lines, int n_lines);
void qelvox_gui_fill_continuous_store(GtkListStore *store, const qel_energy_continuous *points, int n_points);
// Both tables from an excitation (nothing while the tables are not built).
void qelvox_gui_fill_energy_tables(qel_excitation *excitation);

// The parts of one table and of one edit window, for the window tests.
struct EnergyTableWidgets {
  GtkWidget *view, *addButton, *editButton, *deleteButton, *importButton, *clearButton, *scaleButton;
};
struct EnergyDialogWidgets {
  GtkWidget *window, *okButton, *cancelButton;
  GtkWidget *energyEntry, *hor_intensityEntry, *ver_intensityEntry, *sigma_xEntry, *sigma_yEntry, *sigma_xpEntry,
      *sigma_ypEntry;
  GtkWidget *distribution_typeCombo, *scale_parameterEntry, *scale_parameterLabel, *scale_parameterBox;
};
EnergyTableWidgets qelvox_gui_energy_table(int kind);
EnergyDialogWidgets qelvox_gui_energy_dialog(int kind);

#endif
