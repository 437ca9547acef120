/*
 * Stages two windows against a ReleaseServer and hands each to the save callback. Preferences,
 * download directory and served files are in place before either window opens. The server is a
 * local of picture_updater_windows, so it outlives both windows and the download.
 */
#include "updater_screenshots.h"

#include <glib/gstdio.h>

#include <fstream>
#include <vector>

#include "gui_harness.h"
#include "qelvox-gui-prefs.h"
#include "qelvox-gui-updater.h"
#include "release_server.h"

namespace {

void set_preference(GKeyFile *keyfile, const char *key, const std::string &value) {
  // Stores the raw text without escaping, so the semicolons in a list value stay separators.
  g_key_file_set_value(keyfile, "Preferences", key, value.c_str());
}

// Depth-first search that counts root itself as a candidate; null when nothing matches.
GtkWidget *first_of_type(GtkWidget *root, GType type) {
  if (G_TYPE_CHECK_INSTANCE_TYPE(root, type)) return root;
  if (!GTK_IS_CONTAINER(root)) return nullptr;
  GList *children = gtk_container_get_children(GTK_CONTAINER(root));
  GtkWidget *found = nullptr;
  for (GList *child = children; child && !found; child = child->next)
    found = first_of_type(GTK_WIDGET(child->data), type);
  // The list belongs to the caller, the widgets in it to their container, so only the list is
  // freed.
  g_list_free(children);
  return found;
}

GtkWidget *download_button(GtkWidget *dialog) { return gui_test::find_button(dialog, "Download"); }

}  // namespace

void picture_updater_windows(GtkWidget *window, const SaveWindow &save) {
  ReleaseServer server;
  // The same bytes are served and hashed below, so the checksum in the notes fits the download.
  const std::string release = std::string(300000, 'q');
  server.put("/downloads/QEL-VOX-5.0-linux-x86_64.tar.gz", "this release");
  server.put("/downloads/QEL-VOX-5.1-linux-x86_64.tar.gz", release);
  GKeyFile *keyfile = g_key_file_new();
  const std::string path = gui_test::preferences_file();
  g_key_file_load_from_file(keyfile, path.c_str(), G_KEY_FILE_KEEP_COMMENTS, nullptr);
  set_preference(keyfile, "Trusted certificate file", server.certificate());
  // Nothing is put under /mirror, so only the first location has files.
  set_preference(keyfile, "Download locations", server.https("/downloads") + ";" + server.https("/mirror") + ";");
  g_key_file_save_to_file(keyfile, path.c_str(), nullptr);
  g_key_file_free(keyfile);
  const std::string downloads = gui_test::scratch_dir() + "/Downloads";
  g_mkdir_with_parents(downloads.c_str(), 0755);
  // The temporary stream closes at the end of this statement, so the text is on disk before GLib
  // rereads it.
  std::ofstream(gui_test::scratch_dir() + "/config/user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"" << downloads << "\"\n";
  g_reload_user_special_dirs_cache();

  qel_preferences_data data{window, 0};
  qelvox_gui_launch_preferences(window, &data);
  GtkWidget *pages = first_of_type(qelvox_gui_preferences_window(), GTK_TYPE_NOTEBOOK);
  gtk_notebook_set_current_page(GTK_NOTEBOOK(pages), 1);
  save(qelvox_gui_preferences_window(), "preferences-updates-probed");
  gtk_widget_destroy(qelvox_gui_preferences_window());

  gchar *digest =
      g_compute_checksum_for_data(G_CHECKSUM_MD5, reinterpret_cast<const guchar *>(release.data()), release.size());
  std::string notes =
      "QEL-VOX 5.1\nChanges\n* The results page remembers its zoom between runs.\n* Batch mode writes its log "
      "next to the archive.\nBugfixes\n* Escape peaks of germanium detectors are placed correctly.\n"
      "Important\n* Caches made by 5.0 are read and extended.\nChecksum\nMD5 (QEL-VOX-5.1-linux-x86_64.tar.gz) = " +
      std::string(digest);
  g_free(digest);
  // Registered before download_updates runs, as the dialog appears inside that call.
  gui_test::answer_dialogs({[save](GtkDialog *dialog) {
    save(GTK_WIDGET(dialog), "updater");
    GtkWidget *button = download_button(GTK_WIDGET(dialog));
    if (button != nullptr) gtk_button_clicked(GTK_BUTTON(button));
    save(GTK_WIDGET(dialog), "updater-finished");
    gtk_dialog_response(dialog, GTK_RESPONSE_REJECT);
  }});
  std::string version = "5.1";
  download_updates(window, version.data(), notes.data());
  g_unlink((downloads + "/QEL-VOX-5.1-linux-x86_64.tar.gz").c_str());
}
