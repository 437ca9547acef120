// The layer editor and its dialogs with real content for their pictures:
// the example's sample layer opened for editing.
#ifndef QELVOX_TESTS_GUI_LAYERS_SCREENSHOTS_H
#define QELVOX_TESTS_GUI_LAYERS_SCREENSHOTS_H

#include <gtk/gtk.h>

#include <functional>
#include <string>

// Opens the first sample layer in the editor and pictures the editor, the
// compound dialog, the catalogue choice and the add-to-catalogue dialog
// through save(window, name); everything is cancelled afterwards.
void save_layer_windows(const std::function<void(GtkWidget *, const std::string &)> &save);

#endif
