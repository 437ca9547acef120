// The plot of a batch archive: one number per step (a region of the
// spectra or lines of the histories) against the scanned value, as a curve
// or, for two scanned values, a filled contour map; image and CSV export.
#ifndef QELVOX_GUI_ARCHIVE_PLOT_H
#define QELVOX_GUI_ARCHIVE_PLOT_H

#include <gtk/gtk.h>

#include "qel_data_structs.h"

// Opens the window, which from now on owns archive (and releases it with
// qel_free_archive, which takes the record too, when it closes). Returns
// at once.
void launch_archive_plot(qel_archive *archive, GtkWidget *main_window);

// The open plot window's controls, for whoever must reach them (the window
// tests and the screenshots); all null while none is open.
struct ArchivePlotWidgets {
  GtkWidget *window;
  GtkWidget *roi_radioW, *roi_channel_radioW, *roi_energy_radioW;
  GtkWidget *roi_start_channel_spinnerW, *roi_end_channel_spinnerW;
  GtkWidget *roi_start_energy_spinnerW, *roi_end_energy_spinnerW;
  GtkWidget *roi_conv_radioW, *roi_unconv_radioW, *roi_interactions_comboW;
  GtkWidget *roi_cumulative_radioW, *roi_individual_radioW, *roi_linearW, *roi_log10W;
  GtkWidget *xrf_radioW, *xrf_element_comboW, *xrf_line_comboW, *xrf_interactions_comboW;
  GtkWidget *xrf_cumulative_radioW, *xrf_individual_radioW, *xrf_linearW, *xrf_log10W;
  GtkWidget *xaxis_titleW, *yaxis_titleW, *okButton, *imageButton, *exportButton, *canvas;
};
ArchivePlotWidgets qelvox_gui_archive_plot_widgets();
// The values of the last redraw (y for one scanned value, z for two).
const double *qelvox_gui_archive_plot_values(int *count);
// The number of redraws so far.
int qelvox_gui_archive_plot_redraws();

#endif
