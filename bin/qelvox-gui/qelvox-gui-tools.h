// The converter tool windows of the Tools menu: an output file into an
// input, CSV, HTML, SVG or SPE file, and an input file into XRMC's files.
// Each conversion is the core library's own, the one the command-line
// converters run, so a tool writes the same bytes as its converter.
#ifndef QELVOX_GUI_TOOLS_H
#define QELVOX_GUI_TOOLS_H

#include <gtk/gtk.h>

// The controls one handler needs; the fields a handler does not use stay
// empty. One record per chooser button, one per Apply button, owned by the
// tool window.
struct qel_tools {
  GtkWidget *window;
  GtkWidget *entry;
  GtkWidget *entry1;
  GtkWidget *entry2;
  GtkWidget *entry3;
  GtkWidget *button1;
  GtkWidget *button2;
  GtkWidget *apply;
  GtkWidget *spinner;
  GtkWidget *qlvi_fileW;
  GtkWidget *xrmc_folderW;
  GtkWidget *enable_pileupW;
  GtkWidget *enable_poissonW;
};

// Menu callbacks: (menu item, main window). Each builds its modal window
// and shows it without waiting.
void qelvox_gui_qlvo2qlvi(GtkWidget *item, gpointer window);
void qelvox_gui_qlvo2csv(GtkWidget *item, gpointer window);
void qelvox_gui_qlvo2svg(GtkWidget *item, gpointer window);
void qelvox_gui_qlvo2html(GtkWidget *item, gpointer window);
void qelvox_gui_qlvo2spe(GtkWidget *item, gpointer window);
void qelvox_gui_qlvi2xrmc(GtkWidget *item, gpointer window);

// Chooser handlers of the file rows: (button, record).
void qlvo_open_button_clicked_cb(GtkButton *button, qel_tools *record);
void qlvo_full_open_button_clicked_cb(GtkButton *button, qel_tools *record);
void qlvo_save_button_clicked_cb(GtkButton *button, qel_tools *record);
void qlvi_save_button_clicked_cb(GtkButton *button, qel_tools *record);
void csv_save_button_clicked_cb(GtkButton *button, qel_tools *record);
void html_save_button_clicked_cb(GtkButton *button, qel_tools *record);
void svg_save_button_clicked_cb(GtkButton *button, qel_tools *record);
void spe_save_button_clicked_cb(GtkButton *button, qel_tools *record);

// Apply handlers: (button, record).
void qlvo2qlvi_apply_button_clicked_cb(GtkButton *button, qel_tools *record);
void qlvo2csv_apply_button_clicked_cb(GtkButton *button, qel_tools *record);
void qlvo2html_apply_button_clicked_cb(GtkButton *button, qel_tools *record);
void qlvo2svg_apply_button_clicked_cb(GtkButton *button, qel_tools *record);
void qlvo2spe_apply_button_clicked_cb(GtkButton *button, qel_tools *record);
void qlvi2xrmc_apply_button_clicked_cb(GtkButton *button, qel_tools *record);

// The newest tool window while it is open, else NULL.
GtkWidget *qelvox_gui_tool_window();

#endif
