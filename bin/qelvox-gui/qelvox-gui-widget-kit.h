// Small pieces that several pages and windows are built with.
#ifndef QELVOX_GUI_WIDGET_KIT_H
#define QELVOX_GUI_WIDGET_KIT_H

#include <gtk/gtk.h>

#include <string>

// printf into a string.
std::string qelvox_gui_format(const char *format, ...) G_GNUC_PRINTF(1, 2);

// A frame with its title in large type, centred, border 5.
GtkWidget *qelvox_gui_titled_frame(const char *title);

// Cell data function: the double in the model column given as data, shown
// with "%g" and a point whatever the locale.
void qelvox_gui_print_double_cell(GtkTreeViewColumn *column, GtkCellRenderer *renderer, GtkTreeModel *model,
                                  GtkTreeIter *iter, gpointer model_column);

#endif
