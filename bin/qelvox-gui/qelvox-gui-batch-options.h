// The run options frame shown wherever batch mode asks for options, and
// the range wizard of a one-file batch.
#ifndef QELVOX_GUI_BATCH_OPTIONS_H
#define QELVOX_GUI_BATCH_OPTIONS_H

#include <gtk/gtk.h>

#include "qel_data_structs.h"

struct options_widget {
  GtkWidget *Mlines_prefsW;
  GtkWidget *rad_cascade_prefsW;
  GtkWidget *nonrad_cascade_prefsW;
  GtkWidget *variance_reduction_prefsW;
  GtkWidget *pile_up_prefsW;
  GtkWidget *poisson_prefsW;
  GtkWidget *escape_peaks_prefsW;
  GtkWidget *advanced_compton_prefsW;
  GtkWidget *custom_detector_response_prefsE;
  GtkWidget *custom_detector_response_prefsB;
  GtkWidget *custom_detector_response_prefsC;
  GtkWidget *superframe;
  GtkWidget *opencl_prefsW;
};

struct archive_options_data {
  double start_value1;
  double end_value1;
  int nsteps1;
  double start_value2;
  double end_value2;
  int nsteps2;
  char *qlva_file;  // g_free
};

// A new frame preset from the preferences; the record is released with the
// frame's superframe. A preference that cannot be read ends the program.
options_widget *create_options_frame(GtkWidget *main_window);
void custom_detector_response_toggled_cb(GtkToggleButton *button, options_widget *ow);
// Fills the nine switches and the module path (a new string or NULL) of
// options from the frame; the other fields are left as they are.
void read_options_frame(const options_widget *ow, qel_main_options *options);

// The range wizard: 1 when finished (xmo and aod filled), else 0.
int archive_options(GtkWidget *main_window, qel_input *input, qel_main_options *xmo, const char *filename,
                    const char *xpath1, const char *xpath2, int allowed1, int allowed2, archive_options_data *aod);

// The wizard while it runs, for whoever must reach it (the window tests).
GtkWidget *qelvox_gui_range_wizard();
struct RangeWizardEntries {
  GtkWidget *start1, *end1, *steps1, *start2, *end2, *steps2, *archive;
};
RangeWizardEntries qelvox_gui_range_wizard_entries();

#endif
