// Batch mode: from the choice of input files to the running batch, the
// generated inputs of a one-file scan, and the archive made of its results.
#ifndef QELVOX_GUI_BATCH_H
#define QELVOX_GUI_BATCH_H

#include <gtk/gtk.h>

#include "qel_data_structs.h"

// Tools, Batch mode and the toolbar button.
void batchmode_button_clicked_cb(GtkWidget *button, GtkWidget *main_window);

// The steps of batch mode, each a modal dialog: 1 when accepted, else 0.
int specific_options(GtkWidget *main_window, qel_main_options **options, GSList *filenames);
int general_options(GtkWidget *main_window, qel_main_options **options);
int select_parameter(GtkWidget *main_window, qel_input *input, gchar **xpath1, gchar **xpath2, int *allowed1,
                     int *allowed2);

// The private directory of the running batch's generated files, empty
// while none exists (for the window tests).
const char *qelvox_gui_batch_directory();

#endif
