// Pictures of the excitation tables, their edit windows, the scale and
// import dialogs and the geometry help window, with the example's content.
#ifndef QELVOX_TESTS_GUI_EXCITE_SCREENSHOTS_H
#define QELVOX_TESTS_GUI_EXCITE_SCREENSHOTS_H

#include <gtk/gtk.h>

#include <string>

using ExciteSaveWindow = void (*)(GtkWidget *window, const std::string &name);

// The full-size geometry picture goes into directory as well.
void save_excitation_windows(GtkWidget *main_window, ExciteSaveWindow save, const std::string &directory);

#endif
