// The results page: the spectra of an output file per interaction order
// on a plot canvas, with zoom, pointer read-out, plot and curve
// properties, printing and image export, and the table of its
// fluorescence lines with their markers.
#ifndef QELVOX_GUI_RESULTS_H
#define QELVOX_GUI_RESULTS_H

#include <gtk/gtk.h>
#include <gtkextra/gtkextra.h>

#include <vector>

#include "model/tickstep.h"

enum { QEL_PLOT_CONVOLUTED = 0, QEL_PLOT_UNCONVOLUTED = 1 };

// The eight plot colours, allocated in the system colour map by
// init_results; shared with the other plots of the program.
extern GdkColor white_plot, blue_plot, red_plot, green_plot, black_plot, purple_plot, yellow_plot, pink_plot;

enum {
  ELEMENT_COLUMN,
  LINE_COLUMN,
  ENERGY_COLUMN,
  SHOW_LINE_COLUMN,
  CONSISTENT_COLUMN,
  CHILD_COLUMN,
  INTERACTION_COLUMN,
  COUNTS_COLUMN,
  N_COLUMNS
};

struct spectra_data {
  GtkPlotData *dataset_conv;
  GtkPlotData *dataset_unconv;
  GtkWidget *checkButton;
  GtkWidget *button;
};

GtkWidget *init_results(GtkWidget *window);
int plot_spectra_from_file(const char *path);
void zoom_out();

// The export behind Save As: format from the first three characters of the
// filter name ("EPS", "PDF", "PNG"), suffix appended unless present.
// Returns false when nothing was written.
bool export_spectra(const char *filename, const char *filter_name);
// Runs the print operation with this action (the dialog for Print; export
// to a PDF file for export_filename).
GtkPrintOperationResult results_print(GtkPrintOperationAction action, GtkWidget *window,
                                      const char *export_filename);

void settings_button_clicked_cb(GtkWidget *button, gpointer window);
void export_button_clicked_cb(GtkWidget *button, gpointer window);
void print_button_clicked_cb(GtkWidget *button, gpointer window);

// The page's widgets and state, for whoever must read them (the window
// tests).
struct ResultsPageWidgets {
  GtkWidget *canvas;
  GtkWidget *plot_window;  // nullptr while no file is on show
  GtkWidget *spectra_button_box;
  GtkWidget *hint_label;  // nullptr while a file is on show
  GtkTreeStore *countsTS;
  GtkWidget *countsTV;
  GtkWidget *print_button, *export_button, *settings_button;
  GtkWidget *xCoordW, *yCoordW, *channelCoordW;
  GtkWidget *spectra_propertiesW;
  const std::vector<spectra_data *> *sds;  // indexed by order; entries may be null
  double plot_xmin, plot_xmax, plot_ymin, plot_ymax_conv, plot_ymax_unconv;
  int current_conv, current_scale;
  bool canvas_handlers_blocked;
  double printed_width, printed_height;  // of the last page drawn for printing
};
ResultsPageWidgets qelvox_gui_results_widgets();

#endif
