/*
 * Every hook returns TRUE at once and ignores its arguments.
 */
#include "qelvox-gui-notifications.h"

gboolean qelvox_notifications_init() { return TRUE; }
gboolean qelvox_notifications_deliver(const char *, const char *) { return TRUE; }
gboolean qelvox_notifications_close() { return TRUE; }
