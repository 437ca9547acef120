// The geometry help window: a picture of the coordinate system whose nine
// labelled quantities light up the matching rows of the input page, and
// the other way round.
#ifndef QELVOX_GUI_GEOMETRY_HELP_H
#define QELVOX_GUI_GEOMETRY_HELP_H

#include <gtk/gtk.h>

#include "model/hotspots.h"

// The picture record of one opened window.
struct coordinate_pixbufs {
  GdkPixbuf *orig_pixbuf;
  GdkPixbuf *current_pixbuf;
};

// The "Show geometry help" toggle button for the page, tied to the nine
// rows (event boxes, in hot-spot order) that the window highlights.
GtkWidget *qelvox_gui_geometry_help_button(GtkWidget *const rows[N_GEOMETRY_HOTSPOTS]);

void geometry_help_clicked_cb(GtkToggleButton *button, gpointer data);
gboolean cs_window_delete_event(GtkWidget *window, GdkEvent *event, gpointer button);
gboolean image_expose_event(GtkWidget *image, GdkEventExpose *event, gpointer pixbufs);
gboolean coordinate_system_motion_cb(GtkWidget *event_box, GdkEventMotion *event, gpointer pixbufs);
gboolean geometry_eb_enter_cb(GtkWidget *row, GdkEventCrossing *event, gpointer pixbufs);
gboolean geometry_eb_leave_cb(GtkWidget *row, GdkEventCrossing *event, gpointer pixbufs);
void draw_box(const HotSpot &spot, GtkWidget *image);

// For the window tests: the open window (or none), its picture's event
// box and image, the scale factor and the toggle button.
GtkWidget *qelvox_gui_geometry_window();
GtkWidget *qelvox_gui_geometry_event_box();
GtkWidget *qelvox_gui_geometry_image();
double qelvox_gui_geometry_scale_factor();
GtkWidget *qelvox_gui_geometry_help_toggle();
GtkWidget *qelvox_gui_geometry_row(int hotspot);

#endif
