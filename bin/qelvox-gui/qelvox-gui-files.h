// File operations of the input editor: New, Open, Open Recent, Save, Save
// As, Import, the output-file choice and the unsaved-changes prompt.
#ifndef QELVOX_GUI_FILES_H
#define QELVOX_GUI_FILES_H

#include <gtk/gtk.h>

enum {
  IMPORT_SELECT_COMPOSITION = 1,
  IMPORT_SELECT_GEOMETRY = 2,
  IMPORT_SELECT_EXCITATION = 4,
  IMPORT_SELECT_BEAMABSORBERS = 8,
  IMPORT_SELECT_DETECTIONABSORBERS = 16,
  IMPORT_SELECT_DETECTORSETTINGS = 32
};

void new_cb(GtkWidget *widget, gpointer window);
void load_from_file_cb(GtkWidget *widget, gpointer window);
void chooser_activated_cb(GtkRecentChooser *chooser, gpointer window);
void save_cb(GtkWidget *widget, gpointer window);
void saveas_cb(GtkWidget *widget, gpointer window);
void import_cb(GtkWidget *widget, gpointer window);
void select_outputfile_cb(GtkButton *button, gpointer window);

// 1 when the pending operation may go on, 0 when the user cancelled.
int process_pre_file_operation(GtkWidget *window);
// 1 after a successful write (Save also when nothing needed writing), 0
// when the input was refused, the write failed or the chooser cancelled.
int save_function(GtkWidget *parent, GtkWidget *window);
int saveas_function(GtkWidget *parent, GtkWidget *window);

// Opens an input file as Open does after the prompt: 1 when it was read.
int qelvox_gui_open_input_file(const char *path, GtkWidget *window);

#endif
