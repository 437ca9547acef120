// The main window of qelvox-gui: start-up, menus, toolbar, the notebook
// with its three pages, the window titles, links, About and quitting.
#ifndef QELVOX_GUI_H
#define QELVOX_GUI_H

#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>

// The notebook and the numbers it gave the pages.
extern GtkWidget *notebook;
extern gint input_page, control_page, results_page, current_page;

// Menu items (W) and tool buttons (T) that other parts of the program
// switch on and off.
extern GtkWidget *saveW, *saveT, *save_asW, *saveasT;
extern GtkWidget *undoW, *undoT, *redoW, *redoT;
extern GtkWidget *cutW, *cutT, *copyW, *copyT, *pasteW, *pasteT;
extern GtkWidget *updatesW;
extern GtkWidget *xray_sourcesW, *xray_sourcesT;
// The colour of the geometry help's highlighted rows.
extern GdkColor chartreuse_green;

// The running simulation child, 0 while none runs; owned by the
// simulation controls page.
extern GPid qelvox_pid;

// The simulation controls and results pages: each returns the page to be
// appended to the notebook.
GtkWidget *init_simulation_controls(GtkWidget *window);
GtkWidget *init_results(GtkWidget *window);
// Plots an output file on the results page: 1 when it was read.
int plot_spectra_from_file(const char *path);

void update_qelvox_title_qlvi(const char *title, GtkWidget *window);
void update_qelvox_title_qlvo(const char *title, GtkWidget *window);
const char *qelvox_gui_title_qlvi();
const char *qelvox_gui_title_qlvo();

// Ends a running simulation child: 1 when there was one, else 0.
int kill_current_job();

// Opens a link or a mail address with the desktop's default handler; a
// failure is shown in an error dialog.
void qel_open_url(const char *link);
void qel_open_email(const char *address);

// Help, About: the modal About dialog.
void qelvox_gui_show_about(GtkWidget *window);

// Idle callback: runs a prepared message dialog modally and destroys it.
gboolean dialog_helper_cb(gpointer dialog);
// Schedules a modal error dialog with text, transient for window.
void qelvox_gui_schedule_error(GtkWidget *window, const char *text);
// Shows a modal error dialog with a Close button at once.
void qelvox_gui_error_dialog(GtkWidget *parent, const char *text);

struct dialog_helper_qlva_data {
  GtkWidget *window;
  char *filename;  // owned
};
gboolean dialog_helper_qlva_cb(gpointer data);

// Start-up of the process: parses the command line (printing the version
// or the option error), sets up locale, catalog and toolkit. Returns -1
// to go on, else the exit status. file_argument receives the file named on
// the command line when exactly one was named.
int qelvox_gui_start(int argc, char **argv, char **file_argument);
// Builds and shows the main window, opens file_argument (or none).
GtkWidget *qelvox_gui_build_main_window(const char *file_argument);
GtkWidget *qelvox_gui_main_window();

// File, Quit and the window's close request end up here: after the
// unsaved-changes prompt allowed it, the main loop is left.
void quit_program_cb(GtkWidget *widget, gpointer window);
// Whether quitting got past the prompt.
bool qelvox_gui_quit_requested();

#endif
