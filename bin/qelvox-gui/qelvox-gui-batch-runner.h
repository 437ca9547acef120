// The batch job runner: runs the driver once per input file, one job after
// the other, in a modal window with Play, Pause, Stop, a job counter, a
// log and an optional log file.
#ifndef QELVOX_GUI_BATCH_RUNNER_H
#define QELVOX_GUI_BATCH_RUNNER_H

#include <gtk/gtk.h>

#include "qel_data_structs.h"

enum qel_vox_batch_options { QEL_VOX_BATCH_MULTIPLE_OPTIONS = 0, QEL_VOX_BATCH_ONE_OPTION = 1 };

// Runs the jobs of filenames (paths, in run order) until the window is
// closed: 1 when every job ended with status 0 (and, with an output grid,
// every output was read into it and its two files deleted), else 0.
// options is one record, or one per file with QEL_VOX_BATCH_MULTIPLE_OPTIONS.
int batch_mode(GtkWidget *main_window, qel_main_options *options, GSList *filenames,
               qel_vox_batch_options batch_options, qel_output ***output, gchar **filenames_qlvo, int nsteps2);

// The open runner's widgets, for whoever must reach them (the window tests).
struct BatchRunnerWidgets {
  GtkWidget *batch_window, *playButton, *pauseButton, *stopButton, *nthreadsW, *progressbarW, *controlsLogW;
  GtkTextBuffer *controlsLogB;
  GtkWidget *saveButton, *controlsLogFileW, *verboseW, *exitButton;
};
// All null while no runner window is open.
BatchRunnerWidgets qelvox_gui_batch_runner_widgets();

#endif
