// The simulation controls page: runs the driver on the saved input as a
// child process, follows its progress lines with three bars and icons,
// logs everything it prints with time stamps, and pauses, resumes and
// stops it.
#ifndef QELVOX_GUI_CONTROLS_H
#define QELVOX_GUI_CONTROLS_H

#include <gtk/gtk.h>

#include "model/undo_history.h"

GtkWidget *init_simulation_controls(GtkWidget *window);

// Chooser of detector-response modules; writes the chosen, checked path
// into entry. Shared with the Preferences window.
void custom_detector_response_clicked_cb(GtkWidget *button, GtkWidget *entry);

void play_button_clicked_cb(GtkWidget *widget, GtkWidget *window);
void pause_button_clicked_cb(GtkWidget *widget, GtkWidget *window);
void stop_button_clicked_cb(GtkWidget *widget, GtkWidget *window);

// Starts the driver on the given saved input.
void start_job(const UndoSaved *entry, GtkWidget *window);
void reset_controls();
void error_spinners();

// Appends one time-stamped entry to the log; the tags after len form a
// NULL-terminated list, the first may be NULL.
void my_gtk_text_buffer_insert_at_cursor_with_tags(GtkTextBuffer *buffer, const char *text, int len,
                                                   GtkTextTag *first_tag, ...) G_GNUC_NULL_TERMINATED;

// The page's widgets, for whoever must read their state (the window tests).
struct ControlsPageWidgets {
  GtkWidget *playButton, *pauseButton, *stopButton;
  GtkWidget *nthreadsW;  // nullptr with fewer than two threads
  GtkWidget *executableW, *executableB;
  GtkWidget *MlinesW, *rad_cascadeW, *nonrad_cascadeW, *variance_reductionW, *pile_upW, *poissonW,
      *escape_peaksW, *advanced_comptonW, *openclW;
  GtkWidget *custom_detector_responseC, *custom_detector_responseE, *custom_detector_responseB;
  GtkWidget *spe_convW, *svg_convW, *csv_convW, *html_convW;
  GtkWidget *spe_convB, *svg_convB, *csv_convB, *html_convB;
  GtkWidget *progressbar_solidW, *progressbar_mainW, *progressbar_escapeW;
  GtkWidget *image_solidW, *image_mainW, *image_escapeW;
  GtkWidget *controlsLogW;
  GtkTextBuffer *controlsLogB;
};
const ControlsPageWidgets &qelvox_gui_controls_widgets();

// True from a start until the end of that child has been handled (and
// while the output pipes of a finished child still deliver lines, false is
// already possible); no second child starts before.
bool qelvox_gui_controls_child_pending();
// The number of output pipes still being read.
int qelvox_gui_controls_open_pipes();

#endif
