// Batch mode with real content for its pictures: a thickness scan and a
// two-value scan of an iron layer, run by qelvox on the test suite's
// database, with the dialogs, the wizard, the runner and the archive plot.
#ifndef QELVOX_TESTS_GUI_BATCH_SCREENSHOTS_H
#define QELVOX_TESTS_GUI_BATCH_SCREENSHOTS_H

#include <gtk/gtk.h>

#include <functional>
#include <string>

// save draws a window into a picture of the given name; false when a
// batch did not reach its plot.
bool save_batch_windows(GtkWidget *window, const std::function<void(GtkWidget *, const std::string &)> &save);

#endif
