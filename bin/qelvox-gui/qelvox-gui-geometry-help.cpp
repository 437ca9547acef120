/*
 * Links the rows of the input page and the labelled areas of the coordinate picture in both
 * directions: pointing at one marks the other. The two sides meet in a shared index, since rows
 * and geometry_hotspots are kept in the same order. At most one window is open at a time, and its
 * widgets, scale and signal ids live in file-level variables. qelvox_gui_geometry_help_button has
 * to run first, because opening the window hooks up whatever rows it stored. Closing by the toggle
 * or by the window's own close button goes through cs_window_delete_event, which unhooks the rows
 * again.
 */
#include "qelvox-gui-geometry-help.h"

#include <algorithm>

#include "qelvox-gui-geometry-picture.h"
#include "qelvox-gui.h"

namespace {

GtkWidget *help_button = nullptr;
GtkWidget *rows[N_GEOMETRY_HOTSPOTS] = {};
// Signal ids on the rows while a window is open; 0 means not connected.
gulong enter_handlers[N_GEOMETRY_HOTSPOTS] = {};
gulong leave_handlers[N_GEOMETRY_HOTSPOTS] = {};

// These three are set together by open_window and cleared together on destroy, so a null cs_window
// means that no window is open.
GtkWidget *cs_window = nullptr;
GtkWidget *picture_box = nullptr;
GtkWidget *picture_image = nullptr;
// Picture pixels per screen pixel. Multiply to go from the screen to the picture, divide to go
// back.
double geometry_help_scale_factor = 3.0;
// The size the picture was last scaled to.
int shown_width = 0, shown_height = 0;

const GdkColor white = {0, 65535, 65535, 65535};

int row_index(GtkWidget *row) {
  const auto found = std::find(std::begin(rows), std::end(rows), row);
  return found == std::end(rows) ? -1 : static_cast<int>(found - std::begin(rows));
}

// A null colour drops the override, so the row returns to its theme background.
void highlight(GtkWidget *row, bool on) {
  gtk_widget_modify_bg(row, GTK_STATE_NORMAL, on ? &chartreuse_green : nullptr);
}

// Shows the scaled picture again, which takes any frame away.
void show_current_picture(GtkWidget *image, coordinate_pixbufs *pixbufs) {
  // current_pixbuf stays null until the first expose has scaled the picture.
  if (image != nullptr && pixbufs->current_pixbuf != nullptr)
    gtk_image_set_from_pixbuf(GTK_IMAGE(image), pixbufs->current_pixbuf);
}

// Runs when the event box is destroyed. The image holds its own references, so only the record's
// two are dropped here.
void release_pixbufs(GtkWidget *, gpointer data) {
  auto *pixbufs = static_cast<coordinate_pixbufs *>(data);
  if (pixbufs->orig_pixbuf) g_object_unref(pixbufs->orig_pixbuf);
  if (pixbufs->current_pixbuf) g_object_unref(pixbufs->current_pixbuf);
  g_free(pixbufs);
}

void window_destroyed(GtkWidget *, gpointer) {
  cs_window = nullptr;
  picture_box = nullptr;
  picture_image = nullptr;
}

void open_window(GtkToggleButton *button) {
  geometry_help_scale_factor = 3.0;
  gtk_button_set_label(GTK_BUTTON(button), "Hide geometry help");

  cs_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_modify_bg(cs_window, GTK_STATE_NORMAL, &white);
  gtk_container_set_border_width(GTK_CONTAINER(cs_window), 5);
  gtk_window_set_title(GTK_WINDOW(cs_window), "Geometry coordinate system");
  gtk_window_set_position(GTK_WINDOW(cs_window), GTK_WIN_POS_NONE);
  g_signal_connect(cs_window, "delete-event", G_CALLBACK(cs_window_delete_event), button);
  g_signal_connect(cs_window, "destroy", G_CALLBACK(window_destroyed), nullptr);

  auto *pixbufs = g_new0(coordinate_pixbufs, 1);
  // The picture arrives as a new reference, which the record owns until release_pixbufs.
  pixbufs->orig_pixbuf = qelvox_gui_geometry_picture();
  picture_image = gtk_image_new_from_pixbuf(pixbufs->orig_pixbuf);
  gtk_misc_set_alignment(GTK_MISC(picture_image), 0, 0);
  gtk_misc_set_padding(GTK_MISC(picture_image), 0, 0);
  picture_box = gtk_event_box_new();
  gtk_widget_modify_bg(picture_box, GTK_STATE_NORMAL, &white);
  gtk_widget_add_events(picture_box, GDK_EXPOSURE_MASK | GDK_POINTER_MOTION_MASK | GDK_POINTER_MOTION_HINT_MASK |
                                         GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK);
  g_signal_connect(picture_box, "motion-notify-event", G_CALLBACK(coordinate_system_motion_cb), pixbufs);
  g_signal_connect(picture_box, "destroy", G_CALLBACK(release_pixbufs), pixbufs);
  gtk_container_add(GTK_CONTAINER(picture_box), picture_image);
  gtk_container_add(GTK_CONTAINER(cs_window), picture_box);

  // Forces the first expose to scale. With the old size kept, a new window of the same size would
  // return early and show the unscaled picture.
  shown_width = shown_height = 0;
  GdkGeometry hints{};
  // Equal limits ask for a fixed aspect ratio, because the one scale factor, taken from the width,
  // serves both axes.
  hints.min_aspect = hints.max_aspect = static_cast<double>(geometry_picture_width) / geometry_picture_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(cs_window), cs_window, &hints, GDK_HINT_ASPECT);
  g_signal_connect(picture_image, "expose-event", G_CALLBACK(image_expose_event), pixbufs);
  gtk_widget_set_size_request(cs_window, static_cast<int>(geometry_picture_width / geometry_help_scale_factor),
                              static_cast<int>(geometry_picture_height / geometry_help_scale_factor));

  for (int i = 0; i < N_GEOMETRY_HOTSPOTS; i++) {
    if (rows[i] == nullptr) continue;
    // The handlers carry pixbufs, which is freed with the picture box, so their ids are kept to
    // disconnect them at closing.
    enter_handlers[i] = g_signal_connect(rows[i], "enter-notify-event", G_CALLBACK(geometry_eb_enter_cb), pixbufs);
    leave_handlers[i] = g_signal_connect(rows[i], "leave-notify-event", G_CALLBACK(geometry_eb_leave_cb), pixbufs);
  }
  gtk_widget_show_all(cs_window);
}

}  // namespace

// Entries of page_rows may be null; such a hot spot then has no row to light up, and the loops
// over the rows skip it.
GtkWidget *qelvox_gui_geometry_help_button(GtkWidget *const page_rows[N_GEOMETRY_HOTSPOTS]) {
  for (int i = 0; i < N_GEOMETRY_HOTSPOTS; i++) {
    rows[i] = page_rows[i];
    if (rows[i]) gtk_widget_add_events(rows[i], GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK);
  }
  help_button = gtk_toggle_button_new_with_label("Show geometry help");
  g_signal_connect(help_button, "toggled", G_CALLBACK(geometry_help_clicked_cb), nullptr);
  return help_button;
}

void geometry_help_clicked_cb(GtkToggleButton *button, gpointer) {
  if (gtk_toggle_button_get_active(button)) {
    if (cs_window == nullptr) open_window(button);
    return;
  }
  if (cs_window == nullptr) return;
  GtkWidget *window = cs_window;
  // gtk_widget_destroy emits no delete-event, so the cleanup is called by hand before it.
  cs_window_delete_event(window, nullptr, button);
  gtk_widget_destroy(window);
}

gboolean cs_window_delete_event(GtkWidget *, GdkEvent *, gpointer data) {
  auto *button = static_cast<GtkWidget *>(data);
  // Setting the toggle emits "toggled", which would enter geometry_help_clicked_cb and close the
  // window a second time. Blocking matches on both function and data, so the null here must equal
  // the data given at connection.
  g_signal_handlers_block_by_func(button, reinterpret_cast<gpointer>(geometry_help_clicked_cb), nullptr);
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(button), FALSE);
  g_signal_handlers_unblock_by_func(button, reinterpret_cast<gpointer>(geometry_help_clicked_cb), nullptr);
  gtk_button_set_label(GTK_BUTTON(button), "Show geometry help");
  for (int i = 0; i < N_GEOMETRY_HOTSPOTS; i++) {
    if (rows[i] == nullptr) continue;
    if (enter_handlers[i]) g_signal_handler_disconnect(rows[i], enter_handlers[i]);
    if (leave_handlers[i]) g_signal_handler_disconnect(rows[i], leave_handlers[i]);
    enter_handlers[i] = leave_handlers[i] = 0;
    highlight(rows[i], false);
  }
  // FALSE lets GTK go on to destroy the window after a click on its close button.
  return FALSE;
}

gboolean image_expose_event(GtkWidget *image, GdkEventExpose *, gpointer data) {
  auto *pixbufs = static_cast<coordinate_pixbufs *>(data);
  GtkAllocation allocation;
  gtk_widget_get_allocation(image, &allocation);
  // Setting the image below queues another redraw, so without this test each expose would rescale
  // and cause the next.
  if (allocation.width == shown_width && allocation.height == shown_height) return FALSE;
  if (allocation.width < 1 || allocation.height < 1) return FALSE;
  shown_width = allocation.width;
  shown_height = allocation.height;
  if (pixbufs->current_pixbuf) g_object_unref(pixbufs->current_pixbuf);
  // Scaling starts from the original each time, so repeated resizing does not add up losses.
  pixbufs->current_pixbuf = gdk_pixbuf_scale_simple(pixbufs->orig_pixbuf, shown_width, shown_height, GDK_INTERP_HYPER);
  gtk_image_set_from_pixbuf(GTK_IMAGE(image), pixbufs->current_pixbuf);
  // A picture 2000 pixels wide shown 500 wide gives 4.0.
  geometry_help_scale_factor = static_cast<double>(gdk_pixbuf_get_width(pixbufs->orig_pixbuf)) / shown_width;
  return FALSE;
}

gboolean coordinate_system_motion_cb(GtkWidget *, GdkEventMotion *event, gpointer data) {
  auto *pixbufs = static_cast<coordinate_pixbufs *>(data);
  // Hot spots are in picture pixels: at a factor of 3.0, a pointer at x = 100 is looked up at 300.
  const double x = event->x * geometry_help_scale_factor;
  const double y = event->y * geometry_help_scale_factor;
  // With motion hints the next motion comes only once this one is taken.
  if (event->is_hint) gdk_event_request_motions(event);
  const int spot = hotspot_at(x, y);
  if (spot >= 0) {
    if (rows[spot]) highlight(rows[spot], true);
    draw_box(geometry_hotspots[spot], picture_image);
    return FALSE;
  }
  // Off the hot spots, every row is cleared, as the one lit before is not remembered.
  for (GtkWidget *row : rows) {
    if (row) highlight(row, false);
  }
  show_current_picture(picture_image, pixbufs);
  return FALSE;
}

gboolean geometry_eb_enter_cb(GtkWidget *row, GdkEventCrossing *, gpointer) {
  const int spot = row_index(row);
  if (spot < 0) return FALSE;
  highlight(row, true);
  draw_box(geometry_hotspots[spot], picture_image);
  return FALSE;
}

gboolean geometry_eb_leave_cb(GtkWidget *row, GdkEventCrossing *, gpointer data) {
  if (row_index(row) >= 0) highlight(row, false);
  show_current_picture(picture_image, static_cast<coordinate_pixbufs *>(data));
  return FALSE;
}

// Draws straight onto the window, so the frame lasts only until the picture is next redrawn;
// show_current_picture relies on this to remove it.
void draw_box(const HotSpot &spot, GtkWidget *image) {
  if (image == nullptr || !gtk_widget_get_realized(image)) return;
  GtkAllocation at;
  gtk_widget_get_allocation(image, &at);
  cairo_t *cr = gdk_cairo_create(gtk_widget_get_window(image));
  // The image draws in its parent's window, so its allocation gives the offset of the picture
  // there.
  cairo_translate(cr, at.x, at.y);
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_set_line_width(cr, 1);
  // Hot-spot corners are brought to screen size: x0 = 900 at a factor of 3.0 is drawn at 300.
  const double s = geometry_help_scale_factor;
  cairo_move_to(cr, spot.x0 / s, spot.y0 / s);
  cairo_line_to(cr, spot.x0 / s, spot.y1 / s);
  cairo_line_to(cr, spot.x1 / s, spot.y1 / s);
  cairo_line_to(cr, spot.x1 / s, spot.y0 / s);
  cairo_line_to(cr, spot.x0 / s, spot.y0 / s);
  cairo_stroke(cr);
  cairo_destroy(cr);
}

GtkWidget *qelvox_gui_geometry_window() { return cs_window; }
GtkWidget *qelvox_gui_geometry_event_box() { return picture_box; }
GtkWidget *qelvox_gui_geometry_image() { return picture_image; }
double qelvox_gui_geometry_scale_factor() { return geometry_help_scale_factor; }
GtkWidget *qelvox_gui_geometry_help_toggle() { return help_button; }
GtkWidget *qelvox_gui_geometry_row(int hotspot) {
  return hotspot >= 0 && hotspot < N_GEOMETRY_HOTSPOTS ? rows[hotspot] : nullptr;
}
