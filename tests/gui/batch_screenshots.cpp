/*
 * Drives batch mode through the program's own dialogs and hands their windows to a save callback.
 * A callback is expected to have finished with its windows when it returns, so the answers are
 * prepared before it is called: dialogs get theirs from gui_test::answer_dialogs, while the
 * wizard, the runner and the assistant are handled by a shared queue of steps that a timer polls.
 * A scan queues its steps, starts batch mode and then looks for the archive plot. Two scans run
 * this way, over one range and then over two, and the options windows for several files follow.
 */
#include "batch_screenshots.h"

#include <glib/gstdio.h>

#include <chrono>
#include <deque>
#include <fstream>

#include "gui_harness.h"
#include "qel_data_structs.h"
#include "qel_xml.h"
#include "qelvox-gui-archive-plot.h"
#include "qelvox-gui-batch-options.h"
#include "qelvox-gui-batch-runner.h"
#include "qelvox-gui-batch.h"
#include "qelvox-gui-parameter-tree.h"

namespace {

using Save = std::function<void(GtkWidget *, const std::string &)>;

// Only the front step is tried, so a later step cannot act before the earlier ones are done.
std::deque<std::function<bool()>> steps;

// A step returns false while its window is not there yet and is tried again at the next tick; true
// removes it. It stays in the queue while it runs, so its captures live until it has returned.
// GLib does not dispatch a source from within its own callback, so a nested main loop cannot start
// the same step twice. TRUE keeps the timer for steps queued later.
gboolean run_steps(gpointer) {
  if (!steps.empty() && steps.front()()) steps.pop_front();
  return TRUE;
}

// A 20 keV beam on a thin iron layer: quick runs whose K lines grow with
// the thickness.
std::string write_iron_input(const std::string &dir) {
  qel_input *input = qel_init_empty_input();
  input->composition->layers = g_new0(qel_layer, 1);
  input->composition->n_layers = 1;
  qel_layer &layer = input->composition->layers[0];
  layer.n_elements = 2;
  layer.Z = g_new(int, 2);
  layer.weight = g_new(double, 2);
  // Atomic numbers: 26 is iron and 29 copper, and their weights add up to 1.
  layer.Z[0] = 26;
  layer.weight[0] = 0.9;
  layer.Z[1] = 29;
  layer.weight[1] = 0.1;
  layer.density = 7.9;
  layer.thickness = 0.0005;
  input->geometry->p_detector_window[1] = 5.0;
  input->excitation->discrete[0].energy = 20.0;
  input->general->n_photons_line = 20000;
  input->general->n_interactions_trajectory = 2;
  // The string set by the empty input is freed before it is replaced, or it would leak.
  g_free(input->general->outputfile);
  input->general->outputfile = g_strdup((dir + "/iron.qlvo").c_str());
  const std::string path = dir + "/iron.qlvi";
  qel_write_input_xml(path.c_str(), input);
  qel_free_input(input);
  return path;
}

// Builds the answer for the parameter dialog: it selects the rows whose XPath is in xpaths, takes
// the picture and accepts. The arguments are captured by value, because the answer runs after this
// function has returned.
gui_test::DialogAnswer select_rows(std::vector<std::string> xpaths, const Save &save, const std::string &name) {
  return [xpaths, save, name](GtkDialog *dialog) {
    GtkWidget *scrolled = nullptr;
    GList *children = gtk_container_get_children(GTK_CONTAINER(gtk_dialog_get_content_area(dialog)));
    for (GList *c = children; c; c = c->next)
      if (GTK_IS_SCROLLED_WINDOW(c->data)) scrolled = GTK_WIDGET(c->data);
    g_list_free(children);
    if (scrolled) {
      GtkTreeView *tree = GTK_TREE_VIEW(gtk_bin_get_child(GTK_BIN(scrolled)));
      // Rows under a collapsed parent cannot be selected, so the tree is opened first.
      gtk_tree_view_expand_all(tree);
      GtkTreeModel *model = gtk_tree_view_get_model(tree);
      using Wanted = std::pair<const std::vector<std::string> *, GtkTreeSelection *>;
      Wanted wanted{&xpaths, gtk_tree_view_get_selection(tree)};
      gtk_tree_model_foreach(
          model,
          +[](GtkTreeModel *m, GtkTreePath *, GtkTreeIter *iter, gpointer data) -> gboolean {
            auto *w = static_cast<Wanted *>(data);
            gchar *xpath = nullptr;
            // The model hands out a copy of the string, which is freed for every row; FALSE at the
            // end keeps the walk going, as several rows may be wanted.
            gtk_tree_model_get(m, iter, INPUT_XPATH_COLUMN, &xpath, -1);
            for (const std::string &x : *w->first)
              if (xpath && x == xpath) gtk_tree_selection_select_iter(w->second, iter);
            g_free(xpath);
            return FALSE;
          },
          &wanted);
    }
    save(GTK_WIDGET(dialog), name);
    gtk_dialog_response(dialog, GTK_RESPONSE_ACCEPT);
  };
}

// Tests the condition before the deadline, so a condition that already holds succeeds without
// pumping. The steady clock keeps the limit independent of changes to the system time.
bool wait_for(const std::function<bool()> &done, int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    gui_test::pump(20);
  }
  return true;
}

// One scan from the file chooser to the plot, pictured on its way when
// prefix is not empty.
bool run_scan(GtkWidget *window, const std::string &dir, const std::string &input, std::vector<std::string> xpaths,
              std::vector<std::vector<std::string>> ranges, const Save &save, const std::string &prefix) {
  // The prefix "batch" gives batch.qlva and the empty one contour.qlva, so the two scans do not
  // share an archive.
  const std::string archive = dir + "/" + (prefix.empty() ? "contour" : prefix) + ".qlva";
  auto runner_picture = [save, prefix](GtkDialog *dialog) {
    if (!prefix.empty()) save(qelvox_gui_batch_runner_widgets().batch_window, prefix + "-runner-finished");
    gtk_dialog_response(dialog, GTK_RESPONSE_CLOSE);
  };
  gui_test::answer_dialogs({gui_test::choose_file(dir, "iron.qlvi"),
                            select_rows(xpaths, prefix.empty() ? Save([](GtkWidget *, const std::string &) {}) : save,
                                        prefix + "-select-parameters"),
                            runner_picture});
  // Captured by copy, since a step whose window never comes stays queued after this function has
  // returned.
  steps.push_back([=] {
    GtkWidget *wizard = qelvox_gui_range_wizard();
    if (!wizard) return false;
    RangeWizardEntries e = qelvox_gui_range_wizard_entries();
    // One row per parameter, in the order start, end, steps. There is room for two ranges of three
    // texts each; with a single range the second row keeps what the wizard put there.
    GtkWidget *entries[2][3] = {{e.start1, e.end1, e.steps1}, {e.start2, e.end2, e.steps2}};
    for (std::size_t p = 0; p < ranges.size(); ++p)
      for (int k = 0; k < 3; ++k) gtk_entry_set_text(GTK_ENTRY(entries[p][k]), ranges[p][k].c_str());
    gtk_entry_set_text(GTK_ENTRY(e.archive), archive.c_str());
    if (!prefix.empty()) {
      for (int page : {1, 2}) {
        gtk_assistant_set_current_page(GTK_ASSISTANT(wizard), page);
        save(wizard, prefix + (page == 1 ? "-wizard-options" : "-wizard-ranges"));
      }
    }
    // Emitting the signal ends the wizard from whatever page it shows, so the scan without
    // pictures need not turn the pages.
    g_signal_emit_by_name(wizard, "close");
    return true;
  });
  // Reached only after the wizard step has succeeded. The thread control may be absent, and then
  // its setting is left alone.
  steps.push_back([=] {
    BatchRunnerWidgets w = qelvox_gui_batch_runner_widgets();
    if (!w.batch_window) return false;
    if (w.nthreadsW) gtk_range_set_value(GTK_RANGE(w.nthreadsW), 2);
    gtk_button_clicked(GTK_BUTTON(w.playButton));
    return true;
  });
  batchmode_button_clicked_cb(nullptr, window);
  // Success is judged by the plot's window alone, so the caller destroys each plot before it
  // starts another scan.
  return qelvox_gui_archive_plot_widgets().window != nullptr;
}

}  // namespace

bool save_batch_windows(GtkWidget *window, const Save &save) {
  const std::string dir = gui_test::scratch_dir() + "/batch-run";
  g_mkdir_with_parents(dir.c_str(), 0755);
  const std::string input = write_iron_input(dir);
  // The runner takes qelvox from the search path: the driver on the test
  // database, with a quick grid calculation.
  const std::string wrapper = dir + "/qelvox";
  // The stream is a temporary that closes at the end of this statement, so the script is complete
  // before it is made executable. The sanitizer option is needed because a preloaded library comes
  // before the sanitizer's runtime, which it would otherwise refuse.
  std::ofstream(wrapper) << "#!/bin/sh\nASAN_OPTIONS=\"${ASAN_OPTIONS}:verify_asan_link_order=0\" LD_PRELOAD=\""
                         << QEL_FAST_PRECALCULATION << "\" exec \"" << QEL_STAGE_DIR
                         << "/bin/qelvox\" --with-hdf5-data=\"" << QEL_TEST_DATABASE << "\" \"$@\"\n";
  g_chmod(wrapper.c_str(), 0755);
  // The folder goes in front, so the wrapper is found before an installed qelvox. The change lasts
  // for the rest of the process.
  g_setenv("PATH", (dir + ":" + g_getenv("PATH")).c_str(), TRUE);
  guint source = g_timeout_add(30, run_steps, nullptr);

  // Five steps of 0.0004 lead from 0.0002 to 0.0022.
  bool ok = run_scan(window, dir, input, {"/qelvox/composition/layer[1]/thickness"}, {{"0.0002", "0.0022", "5"}}, save,
                     "batch");
  if (ok) {
    ArchivePlotWidgets plot = qelvox_gui_archive_plot_widgets();
    // Combo entries count from 0, so this takes the second element, and below it the second line.
    gtk_combo_box_set_active(GTK_COMBO_BOX(plot.xrf_element_comboW), 1);
    gtk_combo_box_set_active(GTK_COMBO_BOX(plot.xrf_line_comboW), 1);
    save(plot.window, "archive-plot-lines");
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(plot.roi_radioW), TRUE);
    save(plot.window, "archive-plot-region");
    gtk_widget_destroy(plot.window);
  }
  // Two values: the thickness by the iron fraction, as a contour map.
  bool contour =
      run_scan(window, dir, input,
               {"/qelvox/composition/layer[1]/element[1]/weight_fraction", "/qelvox/composition/layer[1]/thickness"},
               {{"80", "95", "2"}, {"0.0002", "0.0012", "2"}}, save, "");
  if (contour) {
    ArchivePlotWidgets plot = qelvox_gui_archive_plot_widgets();
    save(plot.window, "archive-plot-contour");
    gtk_widget_destroy(plot.window);
  }

  // The several-files road: the per-file assistant and the one-set dialog.
  GSList *files = g_slist_append(nullptr, g_strdup(input.c_str()));
  files = g_slist_append(files, g_strdup((std::string(QEL_EXAMPLES_DIR) + "/brass-tube.qlvi").c_str()));
  // This step refers to locals by reference, so it must not run once the function has returned;
  // removing the timer at the end ensures that.
  steps.push_back([&] {
    GList *toplevels = gtk_window_list_toplevels();
    GtkWidget *assistant = nullptr;
    // Toplevels include windows that are not on the screen, so only a mapped assistant counts.
    for (GList *t = toplevels; t; t = t->next)
      if (GTK_IS_ASSISTANT(t->data) && gtk_widget_get_mapped(GTK_WIDGET(t->data))) assistant = GTK_WIDGET(t->data);
    g_list_free(toplevels);
    if (!assistant) return false;
    gtk_assistant_set_current_page(GTK_ASSISTANT(assistant), 1);
    save(assistant, "batch-options-per-file");
    g_signal_emit_by_name(assistant, "cancel");
    return true;
  });
  qel_main_options *options = nullptr;
  specific_options(window, &options, files);
  g_free(options);
  gui_test::answer_dialogs({[&](GtkDialog *dialog) {
    save(GTK_WIDGET(dialog), "batch-options-for-all");
    gtk_dialog_response(dialog, GTK_RESPONSE_REJECT);
  }});
  general_options(window, &options);
  g_free(options);
  g_slist_free_full(files, g_free);
  // Gives a step that is still waiting five more seconds before the timer goes.
  wait_for([] { return steps.empty(); }, 5);
  g_source_remove(source);
  return ok && contour;
}
