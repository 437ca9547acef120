// The X-ray sources window with generated spectra for its pictures.
#ifndef QELVOX_TESTS_GUI_SOURCES_SCREENSHOTS_H
#define QELVOX_TESTS_GUI_SOURCES_SCREENSHOTS_H

#include <gtk/gtk.h>

#include <functional>
#include <string>

// Opens the window over the main window, pictures the tube page (a
// silver anode at 40 kV behind beryllium, logarithmic) and the
// radionuclide page (241Am), each through save, and cancels it.
void save_sources_windows(GtkWidget *window, const std::function<void(GtkWidget *, const std::string &)> &save);

#endif
