/*
 * Sets the widgets of a notebook page first and then calls that page's generate function directly,
 * so that save gets the window only once its spectrum has been asked for.
 */
#include "sources_screenshots.h"

#include "gui_harness.h"
#include "qelvox-gui-sources.h"

void save_sources_windows(GtkWidget *window, const std::function<void(GtkWidget *, const std::string &)> &save) {
  xray_sources_button_clicked_cb(nullptr, window);
  gui_test::pump(200);
  generate *gen = qelvox_gui_sources_record();
  // Without a record there is no window, and save is not called.
  if (gen == nullptr) return;
  gtk_notebook_set_current_page(GTK_NOTEBOOK(gen->notebook), 0);
  gtk_spin_button_set_value(GTK_SPIN_BUTTON(gen->tubeVoltageW), 40);
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(gen->log10_tubeW), TRUE);
  generate_tube_spectrum(gen);
  save(gen->window, "xray-sources-tube");
  gtk_notebook_set_current_page(GTK_NOTEBOOK(gen->notebook), 1);
  gtk_combo_box_set_active(GTK_COMBO_BOX(gen->radioNuclideW), 8);
  generate_nuclide_spectrum(gen);
  save(gen->window, "xray-sources-radionuclide");
  gtk_widget_destroy(gen->window);
  gui_test::pump(50);
}
