// Placeholders of the simulation controls and results pages, used until
// their own sources are part of the program.
#include "qelvox-gui.h"

#include <memory>

#include "qel_data_structs.h"
#include "qel_xml.h"

#if !defined(QEL_GUI_HAS_CONTROLS) || !defined(QEL_GUI_HAS_RESULTS)
namespace {

GtkWidget *placeholder_page(const char *text) {
  GtkWidget *frame = gtk_frame_new(nullptr);
  gtk_container_set_border_width(GTK_CONTAINER(frame), 5);
  GtkWidget *label = gtk_label_new(text);
  gtk_widget_set_sensitive(label, FALSE);
  gtk_container_add(GTK_CONTAINER(frame), label);
  return frame;
}

}  // namespace
#endif

#ifndef QEL_GUI_HAS_CONTROLS
GPid qelvox_pid = 0;

GtkWidget *init_simulation_controls(GtkWidget *) {
  return placeholder_page("Simulations cannot be started from this build yet.");
}
#endif

#ifndef QEL_GUI_HAS_RESULTS
GtkWidget *init_results(GtkWidget *) { return placeholder_page("No simulation data available"); }

// Without the plots an output file is only read, so that opening one still
// tells a readable file from a broken one.
int plot_spectra_from_file(const char *path) {
  qel_output *output = nullptr;
  if (qel_read_output_xml(path, &output) == 0) return 0;
  qel_free_output(output);
  return 1;
}
#endif
