#include <gtest/gtest.h>

#include <cmath>

#include "gui_harness.h"
#include "model/hotspots.h"
#include "qelvox-gui-geometry-help.h"
#include "qelvox-gui-geometry-picture.h"
#include "qelvox-gui.h"

using namespace gui_test;

namespace {

bool highlighted(GtkWidget *row) {
  GtkRcStyle *style = gtk_widget_get_modifier_style(row);
  return (style->color_flags[GTK_STATE_NORMAL] & GTK_RC_BG) &&
         gdk_color_equal(&style->bg[GTK_STATE_NORMAL], &chartreuse_green);
}

int highlighted_rows() {
  int n = 0;
  for (int i = 0; i < N_GEOMETRY_HOTSPOTS; i++) n += highlighted(qelvox_gui_geometry_row(i)) ? 1 : 0;
  return n;
}

// A pointer motion over the picture at full-size picture coordinates.
void move_to(double x, double y) {
  GtkWidget *box = qelvox_gui_geometry_event_box();
  GdkEvent *event = gdk_event_new(GDK_MOTION_NOTIFY);
  event->motion.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(box)));
  event->motion.send_event = TRUE;
  event->motion.x = x;
  event->motion.y = y;
  gtk_widget_event(box, event);
  gdk_event_free(event);
  pump(10);
}

// The pointer position whose product with the scale factor is exactly
// the full-size coordinate, as the handler computes it.
double exact_position(double full) {
  const double scale = qelvox_gui_geometry_scale_factor();
  double x = full / scale;
  for (int i = 0; i < 64 && x * scale != full; i++) x = std::nextafter(x, x * scale < full ? HUGE_VAL : -HUGE_VAL);
  return x;
}

void cross(GtkWidget *row, GdkEventType type) {
  GdkEvent *event = gdk_event_new(type);
  event->crossing.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(row)));
  event->crossing.send_event = TRUE;
  gtk_widget_event(row, event);
  gdk_event_free(event);
  pump(10);
}

void window_manager_close(GtkWidget *window) {
  GdkEvent *event = gdk_event_new(GDK_DELETE);
  event->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
  event->any.send_event = TRUE;
  gtk_main_do_event(event);
  gdk_event_free(event);
  pump(50);
}

void expect_fresh_window() {
  GtkWidget *window = qelvox_gui_geometry_window();
  ASSERT_NE(window, nullptr);
  pump(200);
  int width = 0, height = 0;
  gdk_drawable_get_size(gtk_widget_get_window(window), &width, &height);
  EXPECT_EQ(width, 666);
  EXPECT_EQ(height, 471);
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(window)), "Geometry coordinate system");
  // The picture was scaled to the image's room inside the border.
  GtkAllocation image;
  gtk_widget_get_allocation(qelvox_gui_geometry_image(), &image);
  EXPECT_DOUBLE_EQ(qelvox_gui_geometry_scale_factor(), 2000.0 / image.width);
  GdkPixbuf *shown = gtk_image_get_pixbuf(GTK_IMAGE(qelvox_gui_geometry_image()));
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(gdk_pixbuf_get_width(shown), image.width);
}

}  // namespace

TEST(GeometryHelp, PointerOverHotSpotsColoursRowsAndTheWindowManagerCloses) {
  start_program(copy_example("brass-tube.qlvi", "brass.qlvi"));
  GtkWidget *toggle = qelvox_gui_geometry_help_toggle();
  ASSERT_NE(toggle, nullptr);
  ASSERT_TRUE(sensitive(toggle));
  // Entering a row while the window is closed changes nothing.
  cross(qelvox_gui_geometry_row(SAMPLE_SOURCE_DISTANCE), GDK_ENTER_NOTIFY);
  EXPECT_EQ(highlighted_rows(), 0);

  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(toggle), TRUE);
  expect_fresh_window();
  EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(toggle)), "Hide geometry help");

  const double scale = qelvox_gui_geometry_scale_factor();
  move_to(591 / scale, 541 / scale);
  EXPECT_TRUE(highlighted(qelvox_gui_geometry_row(SAMPLE_SOURCE_DISTANCE)));
  EXPECT_EQ(highlighted_rows(), 1);
  // The slit rectangle lights the row of both slit sizes; the row lit
  // before stays lit.
  move_to(800 / scale, 600 / scale);
  EXPECT_TRUE(highlighted(qelvox_gui_geometry_row(SLITS_SIZE)));
  EXPECT_EQ(highlighted_rows(), 2);
  // On the border of z_sample no hot spot holds the point: all rows clear.
  const double border_x = exact_position(530), border_y = exact_position(540);
  ASSERT_EQ(border_x * scale, 530.0);
  move_to(border_x, border_y);
  EXPECT_EQ(highlighted_rows(), 0);

  // Rows of the page light up while the pointer is on them.
  GtkWidget *area_row = qelvox_gui_geometry_row(ACTIVE_DETECTOR_AREA);
  cross(area_row, GDK_ENTER_NOTIFY);
  EXPECT_TRUE(highlighted(area_row));
  cross(area_row, GDK_LEAVE_NOTIFY);
  EXPECT_FALSE(highlighted(area_row));

  window_manager_close(qelvox_gui_geometry_window());
  EXPECT_EQ(qelvox_gui_geometry_window(), nullptr);
  EXPECT_FALSE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(toggle)));
  EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(toggle)), "Show geometry help");
  cross(area_row, GDK_ENTER_NOTIFY);
  EXPECT_FALSE(highlighted(area_row));

  // The button opens a new window at the first size, and closes it again.
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(toggle), TRUE);
  expect_fresh_window();
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(toggle), FALSE);
  pump(50);
  EXPECT_EQ(qelvox_gui_geometry_window(), nullptr);
  EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(toggle)), "Show geometry help");
}

TEST(GeometryHelp, EnlargingRescalesThePictureAndItsHotSpots) {
  start_program(copy_example("brass-tube.qlvi", "brass.qlvi"));
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(qelvox_gui_geometry_help_toggle()), TRUE);
  expect_fresh_window();
  gtk_window_resize(GTK_WINDOW(qelvox_gui_geometry_window()), 1010, 714);
  pump(300);
  GtkAllocation image;
  gtk_widget_get_allocation(qelvox_gui_geometry_image(), &image);
  ASSERT_EQ(image.width, 1000);
  EXPECT_DOUBLE_EQ(qelvox_gui_geometry_scale_factor(), 2.0);
  move_to(1300 / 2.0, 250 / 2.0);
  EXPECT_TRUE(highlighted(qelvox_gui_geometry_row(SAMPLE_ORIENTATION)));
}

// The drawing is ours: every label must lie inside its hot spot, and the
// picture must have ink there.
TEST(GeometryHelp, EveryLabelLiesInsideItsHotSpot) {
  const std::vector<GeometryLabel> labels = qelvox_gui_geometry_labels();
  bool labelled[N_GEOMETRY_HOTSPOTS] = {};
  GdkPixbuf *picture = qelvox_gui_geometry_picture();
  ASSERT_EQ(gdk_pixbuf_get_width(picture), 2000);
  ASSERT_EQ(gdk_pixbuf_get_height(picture), 1413);
  ASSERT_TRUE(gdk_pixbuf_get_has_alpha(picture));
  const guchar *pixels = gdk_pixbuf_get_pixels(picture);
  const int stride = gdk_pixbuf_get_rowstride(picture);
  for (const GeometryLabel &label : labels) {
    const HotSpot &spot = geometry_hotspots[label.hotspot];
    EXPECT_TRUE(hotspot_contains(spot, label.x0, label.y0) && hotspot_contains(spot, label.x1, label.y1)) << label.text;
    EXPECT_GT(label.x1 - label.x0, 20) << label.text;
    labelled[label.hotspot] = true;
    int dark = 0;
    for (int y = static_cast<int>(label.y0); y < label.y1; y++)
      for (int x = static_cast<int>(label.x0); x < label.x1; x++) dark += pixels[y * stride + 4 * x] < 100 ? 1 : 0;
    EXPECT_GT(dark, 50) << label.text;
  }
  for (bool done : labelled) EXPECT_TRUE(done);
  g_object_unref(picture);
}
