// qelvox-gui: the graphical program. Exit status 0 after Quit or
// --version, 1 on an option error or when the catalog cannot be installed.
#include <glib.h>

#include "qelvox-gui-notifications.h"
#include "qelvox-gui.h"

int main(int argc, char **argv) {
  // On this platform the command line arrives as the bytes that name the
  // files; it is taken as given.
  char *file_argument = nullptr;
  const int status = qelvox_gui_start(argc, argv, &file_argument);
  if (status >= 0) return status;
  qelvox_gui_build_main_window(file_argument);
  g_free(file_argument);
  gtk_main();
  qelvox_notifications_close();
  return 0;
}
