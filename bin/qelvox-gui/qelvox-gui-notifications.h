// Desktop notifications: hooks that show nothing in this build.
#ifndef QELVOX_GUI_NOTIFICATIONS_H
#define QELVOX_GUI_NOTIFICATIONS_H

#include <glib.h>

gboolean qelvox_notifications_init();
gboolean qelvox_notifications_deliver(const char *title, const char *text);
gboolean qelvox_notifications_close();

#endif
