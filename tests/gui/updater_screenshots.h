// The update checker's windows with real content for their pictures: the
// Preferences window's probed locations and the updater dialog with a
// release's notes, before and after a verified download from a release
// host on loopback.
#ifndef QELVOX_TESTS_GUI_UPDATER_SCREENSHOTS_H
#define QELVOX_TESTS_GUI_UPDATER_SCREENSHOTS_H

#include <gtk/gtk.h>

#include <functional>
#include <string>

using SaveWindow = std::function<void(GtkWidget *window, const std::string &name)>;

void picture_updater_windows(GtkWidget *window, const SaveWindow &save);

#endif
