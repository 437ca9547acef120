/*
 * Paints the two images with cairo and converts them to pixel buffers. draw creates the surface,
 * runs one Painter on it and passes the result to pixbuf_from_surface. The painters give their
 * lengths as fractions of size, so a change of qelvox_gui_image_size_px scales the drawings
 * without further edits.
 */
#include "qelvox-gui-images.h"

#include <cairo.h>

#include <cmath>
#include <cstdint>

namespace {

using Painter = void (*)(cairo_t *cr, double size);

// Cairo keeps premultiplied ARGB words; a pixel buffer wants straight RGBA
// bytes.
GdkPixbuf *pixbuf_from_surface(cairo_surface_t *surface, int size) {
  GdkPixbuf *pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, size, size);
  const unsigned char *source = cairo_image_surface_get_data(surface);
  const int source_stride = cairo_image_surface_get_stride(surface);
  unsigned char *target = gdk_pixbuf_get_pixels(pixbuf);
  const int target_stride = gdk_pixbuf_get_rowstride(pixbuf);
  for (int y = 0; y < size; y++) {
    // Rows are found by stride, as either buffer may pad its rows. Reading whole 32-bit words
    // keeps the shifts below independent of the machine's byte order.
    const auto *row = reinterpret_cast<const uint32_t *>(source + y * source_stride);
    unsigned char *out = target + y * target_stride;
    for (int x = 0; x < size; x++) {
      const uint32_t argb = row[x];
      const unsigned alpha = argb >> 24;
      auto straight = [alpha](unsigned channel) {
        // Undoes the premultiplication, with alpha / 2 added to round to nearest: channel 64 at
        // alpha 128 gives (16320 + 64) / 128 = 128. Alpha 0 is caught first because it would
        // divide by zero.
        return static_cast<unsigned char>(alpha == 0 ? 0 : (channel * 255 + alpha / 2) / alpha);
      };
      out[4 * x + 0] = straight((argb >> 16) & 0xff);
      out[4 * x + 1] = straight((argb >> 8) & 0xff);
      out[4 * x + 2] = straight(argb & 0xff);
      out[4 * x + 3] = static_cast<unsigned char>(alpha);
    }
  }
  return pixbuf;
}

GdkPixbuf *draw(Painter paint) {
  const int size = qelvox_gui_image_size_px;
  cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
  cairo_t *cr = cairo_create(surface);
  paint(cr, size);
  cairo_destroy(cr);
  // Pending drawing must reach the surface's memory before its pixels are read directly.
  cairo_surface_flush(surface);
  GdkPixbuf *pixbuf = pixbuf_from_surface(surface, size);
  // The pixel buffer holds its own converted copy, so the surface can go.
  cairo_surface_destroy(surface);
  return pixbuf;
}

// Only builds the path; the caller fills it. Cairo joins consecutive arcs with straight lines,
// which become the sides, and the new sub-path avoids a line from an earlier point.
void rounded_square(cairo_t *cr, double x, double y, double side, double radius) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + side - radius, y + radius, radius, -M_PI / 2, 0);
  cairo_arc(cr, x + side - radius, y + side - radius, radius, 0, M_PI / 2);
  cairo_arc(cr, x + radius, y + side - radius, radius, M_PI / 2, M_PI);
  cairo_arc(cr, x + radius, y + radius, radius, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

// A dark tile with a fluorescence spectrum: a continuum and three peaks,
// the beam arrow above.
void paint_logo(cairo_t *cr, double size) {
  const double margin = size * 0.04;
  rounded_square(cr, margin, margin, size - 2 * margin, size * 0.16);
  cairo_pattern_t *fill = cairo_pattern_create_linear(0, 0, 0, size);
  cairo_pattern_add_color_stop_rgb(fill, 0, 0.10, 0.22, 0.45);
  cairo_pattern_add_color_stop_rgb(fill, 1, 0.03, 0.08, 0.20);
  cairo_set_source(cr, fill);
  cairo_fill(cr);
  cairo_pattern_destroy(fill);

  const double left = size * 0.14, right = size * 0.86, base = size * 0.80;
  cairo_set_line_width(cr, size * 0.025);
  cairo_set_source_rgb(cr, 0.75, 0.85, 1.0);
  cairo_move_to(cr, left, base);
  cairo_line_to(cr, right, base);
  cairo_stroke(cr);

  struct Peak { double position, height, width; };
  // Position and width are fractions of the axis length, height is a fraction of the image size;
  // width is the standard deviation of a Gaussian.
  const Peak peaks[] = {{0.30, 0.45, 0.025}, {0.52, 0.30, 0.02}, {0.70, 0.55, 0.03}};
  cairo_set_source_rgb(cr, 1.0, 0.80, 0.20);
  cairo_set_line_width(cr, size * 0.03);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  for (int i = 0; i <= 200; i++) {
    const double t = i / 200.0;
    double height = 0.08 * std::exp(-3 * t);
    for (const Peak &peak : peaks) {
      const double d = (t - peak.position) / peak.width;
      height += peak.height * std::exp(-0.5 * d * d);
    }
    const double x = left + t * (right - left);
    // y grows downwards, so the height is subtracted. The tallest peak, at t = 0.70, reaches 0.55
    // + 0.01 of the continuum, giving y = 0.24 * size, just below the arrow, whose head ends at
    // 0.20.
    const double y = base - height * size;
    if (i == 0) cairo_move_to(cr, x, y); else cairo_line_to(cr, x, y);
  }
  cairo_stroke(cr);

  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_set_line_width(cr, size * 0.02);
  cairo_move_to(cr, size * 0.14, size * 0.16);
  cairo_line_to(cr, size * 0.40, size * 0.16);
  cairo_stroke(cr);
  cairo_move_to(cr, size * 0.44, size * 0.16);
  cairo_line_to(cr, size * 0.37, size * 0.12);
  cairo_line_to(cr, size * 0.37, size * 0.20);
  cairo_close_path(cr);
  cairo_fill(cr);
}

// A yellow triangle with the black trefoil of ionising radiation.
void paint_warning(cairo_t *cr, double size) {
  const double top = size * 0.06, bottom = size * 0.92;
  cairo_move_to(cr, size / 2, top);
  cairo_line_to(cr, size * 0.96, bottom);
  cairo_line_to(cr, size * 0.04, bottom);
  cairo_close_path(cr);
  cairo_set_source_rgb(cr, 1.0, 0.84, 0.0);
  // Keeps the path so that the same triangle can be outlined afterwards.
  cairo_fill_preserve(cr);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_set_line_width(cr, size * 0.05);
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_stroke(cr);

  const double cx = size / 2, cy = size * 0.64;
  const double inner = size * 0.07, outer = size * 0.24;
  for (int blade = 0; blade < 3; blade++) {
    // With y pointing down, -90 degrees is straight up. The blades sit 120 degrees apart and each
    // spans 60, which leaves gaps of 60.
    const double centre = -M_PI / 2 + blade * 2 * M_PI / 3;
    const double half = M_PI / 6;
    cairo_new_sub_path(cr);
    cairo_arc(cr, cx, cy, outer, centre - half, centre + half);
    // Running the inner arc backwards closes the blade into a ring sector. Its radius, 1.4 * 0.07
    // = 0.098 of size, leaves a gap around the centre disc of radius 0.07.
    cairo_arc_negative(cr, cx, cy, inner * 1.4, centre + half, centre - half);
    cairo_close_path(cr);
  }
  // Fills the three blades together and clears the path, so the disc starts afresh.
  cairo_fill(cr);
  cairo_arc(cr, cx, cy, inner, 0, 2 * M_PI);
  cairo_fill(cr);
}

}  // namespace

GdkPixbuf *qelvox_gui_logo_pixbuf() { return draw(paint_logo); }
GdkPixbuf *qelvox_gui_warning_pixbuf() { return draw(paint_warning); }
