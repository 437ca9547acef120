// The update checker: looks for a newer release among the tags of the
// project's repository, shows its notes, downloads its release file with a
// progress bar and keeps it only when it matches the digest published in
// the notes. Every transfer is https with the server's certificate and
// host name verified, and bounded in time.
#ifndef QELVOX_GUI_UPDATER_H
#define QELVOX_GUI_UPDATER_H

#include <gtk/gtk.h>

enum { QELVOX_UPDATES_ERROR = 0, QELVOX_UPDATES_AVAILABLE = 1, QELVOX_UPDATES_NONE = 2 };

// One of the three results. AVAILABLE: max_version_rv receives the newest
// version and message its release notes; NONE: max_version_rv receives the
// running version; ERROR: neither is set. Both strings belong to the
// caller (g_free). The window keeps being drawn while the check runs.
int check_for_updates(char **max_version_rv, char **message);

// The updater dialog for max_version (modal and transient for window when
// there is one): true only when the user pressed Quit after a verified
// download, the caller then quits the program.
gboolean download_updates(GtkWidget *window, char *max_version, char *message);

// Whether a download location serves the release file of the running
// version (its header only, a few seconds at most).
gboolean qelvox_gui_check_download_url(char *download_url);

// Appends text and a line end at the end of buffer, with the given tags
// (a list ended by none) on the inserted text, and moves the cursor there.
void my_gtk_text_buffer_insert_at_cursor_with_tags_updater(GtkTextBuffer *buffer, const gchar *text, gint len,
                                                           GtkTextTag *first_tag, ...);

// Limits of the transfers, in seconds.
inline constexpr int qelvox_update_check_time_limit_s = 10;
inline constexpr int qelvox_update_probe_time_limit_s = 3;

#endif
