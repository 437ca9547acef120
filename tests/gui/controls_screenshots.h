// The simulation controls page with real content for its picture: a run
// of the example input, finished.
#ifndef QELVOX_TESTS_GUI_CONTROLS_SCREENSHOTS_H
#define QELVOX_TESTS_GUI_CONTROLS_SCREENSHOTS_H

#include <gtk/gtk.h>

#include <string>

// Runs a copy of the input with fewer photons through qelvox on the test
// suite's physics database and waits for the end; false when it failed.
bool run_example_on_controls_page(GtkWidget *window, const std::string &input);

#endif
