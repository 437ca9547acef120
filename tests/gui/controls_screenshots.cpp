/*
 * Runs a reduced copy of an input from the controls page, so that the page shows the content of a
 * real run. The copy and its output go to a scratch folder, and the page starts a wrapper script
 * instead of the plain program. The main loop is pumped until the run has ended, as the page needs
 * it to receive the output.
 */
#include "controls_screenshots.h"

#include <glib/gstdio.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "gui_harness.h"
#include "qel_data_structs.h"
#include "qel_xml.h"
#include "qelvox-gui-controls.h"
#include "qelvox-gui-files.h"
#include "qelvox-gui.h"

bool run_example_on_controls_page(GtkWidget *window, const std::string &input) {
  const std::string dir = gui_test::scratch_dir() + "/controls-run";
  g_mkdir_with_parents(dir.c_str(), 0755);
  gchar *base = g_path_get_basename(input.c_str());
  const std::string copy = dir + "/" + base;
  g_free(base);
  qel_input *xi = nullptr;
  if (qel_read_input_xml(input.c_str(), &xi) == 0) return false;
  xi->general->n_photons_interval = 1000;
  xi->general->n_photons_line = 10000;
  g_free(xi->general->outputfile);
  // Only the last extension is replaced: brass-tube.qlvi gives brass-tube.qlvo beside the copy.
  xi->general->outputfile = g_strdup((copy.substr(0, copy.rfind('.')) + ".qlvo").c_str());
  bool written = qel_write_input_xml(copy.c_str(), xi) == 1;
  qel_free_input(xi);
  if (!written || qelvox_gui_open_input_file(copy.c_str(), window) != 1) return false;

  // The driver on the test suite's small database, with quick grid and
  // escape-ratio calculations: the picture is of the page, not the physics.
  const std::string wrapper = dir + "/qelvox";
  std::ofstream(wrapper) << "#!/bin/sh\nASAN_OPTIONS=\"${ASAN_OPTIONS}:verify_asan_link_order=0\" LD_PRELOAD=\""
                         << QEL_FAST_PRECALCULATION << "\" exec \"" << QEL_STAGE_DIR
                         << "/bin/qelvox\" --with-hdf5-data=\"" << QEL_TEST_DATABASE << "\" \"$@\"\n";
  g_chmod(wrapper.c_str(), 0755);
  const ControlsPageWidgets &page = qelvox_gui_controls_widgets();
  // The wrapper is named by its full path, so the search path stays unchanged.
  gtk_entry_set_text(GTK_ENTRY(page.executableW), wrapper.c_str());
  gtk_entry_set_text(GTK_ENTRY(page.csv_convW), (dir + "/spectra.csv").c_str());
  gtk_notebook_set_current_page(GTK_NOTEBOOK(notebook), control_page);
  gtk_button_clicked(GTK_BUTTON(page.playButton));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  // A process can end while its last output is still unread in the pipes, so both conditions must
  // clear.
  while (qelvox_gui_controls_child_pending() || qelvox_gui_controls_open_pipes() > 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      // The job is stopped at the deadline, so it does not run on behind later pictures.
      kill_current_job();
      return false;
    }
    gui_test::pump(50);
  }
  return qelvox_gui_controls_child_pending() == false;
}
