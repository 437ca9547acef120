// Draws every window of the graphical program built so far with real
// content into PNG files: qelvox_gui_screenshots DIRECTORY INPUT-FILE.
// Run under Xvfb (scripts/gui-screenshots.sh).
#include <cstdio>
#include <string>
#include <vector>

#include "batch_screenshots.h"
#include "controls_screenshots.h"
#include "excite_screenshots.h"
#include "gui_harness.h"
#include "layers_screenshots.h"
#include "sources_screenshots.h"
#include "model/change_kind.h"
#include "qelvox-gui-files.h"
#include "qelvox-gui-input.h"
#include "qelvox-gui-prefs.h"
#include "qelvox-gui-results.h"
#include "qelvox-gui-tools.h"
#include "qelvox-gui.h"
#include "updater_screenshots.h"

using namespace gui_test;

namespace {

// Set by main before the first picture, because save_window builds its paths from it.
std::string directory;
// Failed pictures and steps are counted rather than ending the run, so the remaining windows are
// still drawn; main turns the count into the exit status.
int failures = 0;

// The pixels are read back from the window on the screen, so it is raised first and given 400 ms
// to draw. It must be shown already, and on the notebook page that is wanted.
void save_window(GtkWidget *window, const std::string &name) {
  gtk_window_present(GTK_WINDOW(window));
  pump(400);
  GdkWindow *drawable = gtk_widget_get_window(window);
  int width = 0, height = 0;
  gdk_drawable_get_size(drawable, &width, &height);
  GdkPixbuf *picture = gdk_pixbuf_get_from_drawable(nullptr, drawable, nullptr, 0, 0, 0, 0, width, height);
  const std::string path = directory + "/" + name + ".png";
  if (picture == nullptr || !gdk_pixbuf_save(picture, path.c_str(), "png", nullptr, nullptr)) {
    std::fprintf(stderr, "Could not draw %s\n", path.c_str());
    failures++;
  } else {
    std::printf("%s (%i x %i)\n", path.c_str(), width, height);
  }
  if (picture) g_object_unref(picture);
}

// A modal dialog is pictured while the program waits on it, then closed.
DialogAnswer picture_then(const std::string &name, DialogAnswer then) {
  // The picture comes first because then ends the dialog, after which there may be nothing left to
  // draw.
  return [name, then](GtkDialog *dialog) {
    save_window(GTK_WIDGET(dialog), name);
    then(dialog);
  };
}

// Depth first, stopping at the first match; a notebook nested inside another is not reached.
GtkWidget *first_notebook(GtkWidget *root) {
  if (GTK_IS_NOTEBOOK(root)) return root;
  if (!GTK_IS_CONTAINER(root)) return nullptr;
  GList *children = gtk_container_get_children(GTK_CONTAINER(root));
  GtkWidget *found = nullptr;
  for (GList *child = children; child && !found; child = child->next) found = first_notebook(GTK_WIDGET(child->data));
  g_list_free(children);
  return found;
}

// Gives the timeout up to 500 rounds of 10 ms, about 5 seconds, to use the queue up. Running out
// of rounds is not counted as a failure.
void wait_for_answers() {
  for (int i = 0; i < 500 && !all_answers_used(); i++) pump(10);
}

// Puts texts into the entries of a tool window's file table, row by row,
// as its choosers would.
void fill_rows(GtkWidget *root, const std::vector<std::string> &texts) {
  // The row comes from top-attach and not from the place in the child list, which need not follow
  // the rows. With three texts, entries in rows 0 to 2 are filled and those from row 3 on keep
  // their content.
  if (GTK_IS_TABLE(root)) {
    GList *children = gtk_container_get_children(GTK_CONTAINER(root));
    for (GList *child = children; child; child = child->next) {
      guint top = 0;
      gtk_container_child_get(GTK_CONTAINER(root), GTK_WIDGET(child->data), "top-attach", &top, nullptr);
      if (GTK_IS_ENTRY(child->data) && top < texts.size())
        gtk_entry_set_text(GTK_ENTRY(child->data), texts[top].c_str());
    }
    g_list_free(children);
    return;
  }
  if (!GTK_IS_CONTAINER(root)) return;
  GList *children = gtk_container_get_children(GTK_CONTAINER(root));
  for (GList *child = children; child; child = child->next) fill_rows(GTK_WIDGET(child->data), texts);
  g_list_free(children);
}

void find_choosers(GtkWidget *root, std::vector<GtkWidget *> &found) {
  if (GTK_IS_FILE_CHOOSER_BUTTON(root)) found.push_back(root);
  // A chooser button is itself a container, so the walk stops there and leaves its inner widgets
  // alone.
  if (!GTK_IS_CONTAINER(root) || GTK_IS_FILE_CHOOSER_BUTTON(root)) return;
  GList *children = gtk_container_get_children(GTK_CONTAINER(root));
  for (GList *child = children; child; child = child->next) find_choosers(GTK_WIDGET(child->data), found);
  g_list_free(children);
}

// The windows are filled in and pictured, but no button in them is pressed here, so the output
// names are only for show. Each window is destroyed before the next opens, as
// qelvox_gui_tool_window gives just one at a time.
void save_tool_windows(GtkWidget *window, const std::string &examples) {
  const std::string output = examples + "/brass-tube.qlvo";
  struct Tool {
    // Has the signature of a menu callback: the first argument is the item, null here, and the
    // second carries the main window.
    void (*open)(GtkWidget *, gpointer);
    const char *name;
    std::vector<std::string> rows;
  };
  const Tool tools[] = {
      {qelvox_gui_qlvo2qlvi, "tool-qlvo-to-qlvi", {output, examples + "/brass-tube-extracted.qlvi", "(optional)"}},
      {qelvox_gui_qlvo2csv, "tool-qlvo-to-csv", {output, examples + "/brass-tube.csv"}},
      {qelvox_gui_qlvo2html, "tool-qlvo-to-html", {output, examples + "/brass-tube.html"}},
      {qelvox_gui_qlvo2svg, "tool-qlvo-to-svg", {output, examples + "/brass-tube.svg"}},
      {qelvox_gui_qlvo2spe, "tool-qlvo-to-spe", {output, examples + "/brass-tube.spe"}},
  };
  for (const Tool &tool : tools) {
    tool.open(nullptr, window);
    fill_rows(qelvox_gui_tool_window(), tool.rows);
    save_window(qelvox_gui_tool_window(), tool.name);
    gtk_widget_destroy(qelvox_gui_tool_window());
  }
  qelvox_gui_qlvi2xrmc(nullptr, window);
  std::vector<GtkWidget *> choosers;
  find_choosers(qelvox_gui_tool_window(), choosers);
  // This tool has chooser buttons in place of text entries. The first takes the input file and the
  // second the output folder; with another number of them the window is pictured unfilled. The
  // pause lets the choosers load their selection.
  if (choosers.size() == 2) {
    gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(choosers[0]), (examples + "/brass-tube.qlvi").c_str());
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(choosers[1]), examples.c_str());
    pump(300);
  }
  save_window(qelvox_gui_tool_window(), "tool-qlvi-to-xrmc");
  gtk_widget_destroy(qelvox_gui_tool_window());
}

}  // namespace

// The order of steps matters: the results page needs the run made on the controls page, and the
// layer pictures later use the layers of the input file loaded at the start.
int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s DIRECTORY INPUT-FILE\n", argv[0]);
    return 1;
  }
  directory = argv[1];
  g_mkdir_with_parents(directory.c_str(), 0755);
  GtkWidget *window = start_program(argv[2]);

  gtk_notebook_set_current_page(GTK_NOTEBOOK(notebook), input_page);
  save_window(window, "main-window-input-parameters");
  if (!run_example_on_controls_page(window, argv[2])) {
    std::fprintf(stderr, "The example run on the controls page failed\n");
    failures++;
  }
  gtk_notebook_set_current_page(GTK_NOTEBOOK(notebook), control_page);
  save_window(window, "main-window-simulation-controls");
  gtk_notebook_set_current_page(GTK_NOTEBOOK(notebook), results_page);
  save_window(window, "main-window-results");
  {
    // The run's file zoomed to the gold L lines, the first line of the
    // first element shown with its marker, and the two property dialogs.
    const ResultsPageWidgets results = qelvox_gui_results_widgets();
    GtkTreePath *first = gtk_tree_path_new_first();
    gtk_tree_view_expand_row(GTK_TREE_VIEW(results.countsTV), first, FALSE);
    gtk_tree_path_free(first);
    // Columns count from 0, so this is the fourth. The toggled signal is emitted on its first
    // renderer by hand, with the row as a path string, as a mouse click would do.
    GtkTreeViewColumn *show = gtk_tree_view_get_column(GTK_TREE_VIEW(results.countsTV), 3);
    GList *cells = gtk_cell_layout_get_cells(GTK_CELL_LAYOUT(show));
    if (cells != nullptr) g_signal_emit_by_name(cells->data, "toggled", "1:0");
    g_list_free(cells);
    GtkPlotCanvas *canvas = GTK_PLOT_CANVAS(results.canvas);
    // Stands in for dragging a rectangle over the plot; zoom_out below takes the zoom back.
    g_signal_emit_by_name(canvas, "select-region", 0.47, 0.06, 0.62, 0.84);
    save_window(window, "main-window-results-zoomed");
    // Queued before the click, because a handler that runs its dialog modally does not return
    // until the dialog is answered.
    answer_dialogs({picture_then("plot-properties", respond(GTK_RESPONSE_ACCEPT))});
    gtk_button_clicked(GTK_BUTTON(results.settings_button));
    wait_for_answers();
    // The list can hold null entries, so the first one that is set is used; with none, this
    // picture is left out.
    spectra_data *order = nullptr;
    for (spectra_data *sd : *results.sds)
      if (sd != nullptr && order == nullptr) order = sd;
    if (order != nullptr) {
      answer_dialogs({picture_then("spectrum-properties", respond(GTK_RESPONSE_ACCEPT))});
      gtk_button_clicked(GTK_BUTTON(order->button));
      wait_for_answers();
    }
    zoom_out();
  }
  gtk_notebook_set_current_page(GTK_NOTEBOOK(notebook), input_page);

  qel_preferences_data data{window, 0};
  qelvox_gui_launch_preferences(window, &data);
  GtkWidget *pages = first_notebook(qelvox_gui_preferences_window());
  // Indexed by page number: names, page order and the loop bound of 4 have to change together.
  const char *page_names[] = {"simulation-defaults", "updates", "user-defined-layers", "advanced"};
  for (int page = 0; page < 4; page++) {
    gtk_notebook_set_current_page(GTK_NOTEBOOK(pages), page);
    save_window(qelvox_gui_preferences_window(), std::string("preferences-") + page_names[page]);
  }
  gtk_widget_destroy(qelvox_gui_preferences_window());

  picture_updater_windows(window, save_window);

  answer_dialogs({picture_then("about", respond(GTK_RESPONSE_CANCEL))});
  qelvox_gui_show_about(window);
  wait_for_answers();

  const std::string examples = QEL_EXAMPLES_DIR;
  // Two dialogs follow each other, so the order counts: the first answer picks the file, the
  // second pictures the component choice and cancels it.
  answer_dialogs({choose_file(examples, "gold-film-synchrotron.qlvi"),
                  picture_then("import-components", respond(GTK_RESPONSE_CANCEL))});
  import_cb(nullptr, window);
  wait_for_answers();

  GtkWidget *live_time = qelvox_gui_field(DETECTOR_LIVE_TIME);
  // A number followed by a unit, to show the field's error state; the plain number 50 replaces it
  // after the picture.
  gtk_entry_set_text(GTK_ENTRY(live_time), "100 s");
  gtk_widget_grab_focus(live_time);
  GtkWidget *box = qelvox_gui_input_page_box();
  GtkAdjustment *scroll = gtk_viewport_get_vadjustment(GTK_VIEWPORT(gtk_widget_get_parent(box)));
  // The largest scroll position is upper less the page size: with an upper of 1500 and a page of
  // 600 it is 900, which shows the bottom of the page.
  gtk_adjustment_set_value(scroll, gtk_adjustment_get_upper(scroll) - gtk_adjustment_get_page_size(scroll));
  save_window(window, "main-window-field-error");
  gtk_entry_set_text(GTK_ENTRY(live_time), "50");

  save_tool_windows(window, examples);
  save_layer_windows(save_window);
  save_sources_windows(window, save_window);
  save_excitation_windows(window, save_window, directory);
  if (!save_batch_windows(window, save_window)) {
    std::fprintf(stderr, "A batch for the pictures did not reach its plot\n");
    failures++;
  }

  answer_dialogs({picture_then("unsaved-changes-prompt", respond(GTK_RESPONSE_CANCEL))});
  process_pre_file_operation(window);
  wait_for_answers();
  pump(100);
  return failures == 0 ? 0 : 1;
}
