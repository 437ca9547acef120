/*
 * Draws the geometry diagram with cairo at full size in memory and copies it into a pixbuf for the
 * help window. Everything is placed in fixed picture pixels, the same coordinates the hot spots
 * use, with the beam running horizontally at beam_y. Shapes go down first and labels last, so that
 * a label's white ground covers the lines under it. Label texts and boxes come from label_specs
 * and are fitted by place, both for drawing and for qelvox_gui_geometry_labels, which reports the
 * positions without drawing the picture. The helpers share one cairo context, so colour, line
 * width and font carry over from one to the next until set again.
 */
#include "qelvox-gui-geometry-picture.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "model/hotspots.h"

namespace {

// A piece of a label: its text and a subscript after it.
struct Piece {
  const char *text;
  // Null when no subscript follows.
  const char *sub;
};
using Line = std::vector<Piece>;

// One label: the hot spot it belongs to, a flat name for reporting, and the pieces that are
// actually drawn, line by line.
struct LabelSpec {
  int hotspot;
  std::string name;
  std::vector<Line> lines;
  HotSpot box;  // where the text goes: the hot spot or a part of it
};

// Subscript size as a fraction of the main size: 34 gives about 21.
constexpr double subscript_scale = 0.62;
// Kept free on each side, so a box loses 16 in width and in height.
constexpr double margin = 8;

// Both slit sizes sit inside the slit rectangle's hot spot, beside the
// sides they measure.
const HotSpot x_slit_box{902, 600, 978, 670};
// 110 by 64, which leaves 94 by 48 inside the margins.
const HotSpot y_slit_box{868, 778, 978, 842};

// Ten labels for nine hot spots, as SLITS_SIZE appears twice with its own partial boxes. The
// detector position is the only label with two lines, so it needs twice the height.
std::vector<LabelSpec> label_specs() {
  const auto &h = geometry_hotspots;
  return {
      {SAMPLE_SOURCE_DISTANCE, "z_sample", {{{"z", "sample"}}}, h[SAMPLE_SOURCE_DISTANCE]},
      {SAMPLE_ORIENTATION, "n_sample", {{{"n", "sample"}}}, h[SAMPLE_ORIENTATION]},
      {DETECTOR_WINDOW_POSITION,
       "[x_det, y_det, z_det]",
       {{{"[x", "det"}, {", y", "det"}, {",", nullptr}}, {{"z", "det"}, {"]", nullptr}}},
       h[DETECTOR_WINDOW_POSITION]},
      {DETECTOR_WINDOW_NORMAL, "n_detector", {{{"n", "detector"}}}, h[DETECTOR_WINDOW_NORMAL]},
      {ACTIVE_DETECTOR_AREA, "A_det", {{{"A", "det"}}}, h[ACTIVE_DETECTOR_AREA]},
      {COLLIMATOR_HEIGHT_SPOT, "h_collimator", {{{"h", "collimator"}}}, h[COLLIMATOR_HEIGHT_SPOT]},
      {COLLIMATOR_DIAMETER_SPOT, "d_collimator", {{{"d", "collimator"}}}, h[COLLIMATOR_DIAMETER_SPOT]},
      {SOURCE_SLIT_DISTANCE, "z_slit", {{{"z", "slit"}}}, h[SOURCE_SLIT_DISTANCE]},
      {SLITS_SIZE, "x_slit", {{{"x", "slit"}}}, x_slit_box},
      {SLITS_SIZE, "y_slit", {{{"y", "slit"}}}, y_slit_box},
  };
}

void set_font(cairo_t *cr, double size) {
  cairo_select_font_face(cr, "Sans", CAIRO_FONT_SLANT_ITALIC, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, size);
}

// Measures how far the pen moves, not the inked width, so that pieces set one after another join
// up. It leaves its font size selected in cr.
double advance(cairo_t *cr, const char *text, double size) {
  set_font(cr, size);
  cairo_text_extents_t extents;
  cairo_text_extents(cr, text, &extents);
  return extents.x_advance;
}

// Adds up the same advances that draw_label steps by, which is what makes its centring come out
// right.
double line_width(cairo_t *cr, const Line &line, double size) {
  double width = 0;
  for (const Piece &piece : line) {
    width += advance(cr, piece.text, size);
    if (piece.sub) width += advance(cr, piece.sub, size * subscript_scale);
  }
  return width;
}

// Height of one line: the font's ascent above the baseline and the
// subscript's drop below it.
double line_height(double size) { return size * 1.4; }

struct Placement {
  double size, x0, y0, x1, y1;
};

// The largest font size (at most 34) at which the label fits its box with
// a margin, and the box its text then fills, centred.
Placement place(cairo_t *cr, const LabelSpec &spec) {
  const double box_w = spec.box.x1 - spec.box.x0 - 2 * margin;
  const double box_h = spec.box.y1 - spec.box.y0 - 2 * margin;
  double size = 34;
  double width = 0, height = 0;
  // Tries sizes downwards in steps of 0.5 and takes the first that fits; the search ends at 6 even
  // if the text is still too large. In y_slit_box the inner height is 48 and a line at size 34 is
  // 47.6 high, so only the width can force a smaller size there.
  for (; size > 6; size -= 0.5) {
    width = 0;
    for (const Line &line : spec.lines) width = std::max(width, line_width(cr, line, size));
    // The widest line sets the width, while the heights of the lines add up.
    height = line_height(size) * spec.lines.size();
    if (width <= box_w && height <= box_h) break;
  }
  const double cx = (spec.box.x0 + spec.box.x1) / 2, cy = (spec.box.y0 + spec.box.y1) / 2;
  return {size, cx - width / 2, cy - height / 2, cx + width / 2, cy + height / 2};
}

void draw_label(cairo_t *cr, const LabelSpec &spec, const Placement &at) {
  // A white ground keeps the text readable over the lines it crosses.
  cairo_set_source_rgb(cr, 1, 1, 1);
  // The ground reaches 3 pixels past the text box at the sides and 2 above and below.
  cairo_rectangle(cr, at.x0 - 3, at.y0 - 2, at.x1 - at.x0 + 6, at.y1 - at.y0 + 4);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 0, 0, 0);
  double y = at.y0;
  for (const Line &line : spec.lines) {
    // At size 20 a line is 28 high, its baseline lies 19 below the top and the subscript's
    // baseline 4.4 lower still.
    const double baseline = y + at.size * 0.95;
    // Each line is centred by itself, so a short second line sits under the middle of the first.
    double x = (at.x0 + at.x1) / 2 - line_width(cr, line, at.size) / 2;
    for (const Piece &piece : line) {
      // Set again for each piece, because measuring and subscripts leave another size selected.
      set_font(cr, at.size);
      cairo_move_to(cr, x, baseline);
      cairo_show_text(cr, piece.text);
      x += advance(cr, piece.text, at.size);
      if (piece.sub) {
        const double sub_size = at.size * subscript_scale;
        set_font(cr, sub_size);
        cairo_move_to(cr, x, baseline + at.size * 0.22);
        cairo_show_text(cr, piece.sub);
        x += advance(cr, piece.sub, sub_size);
      }
    }
    y += line_height(at.size);
  }
}

// Fixed text with its left end at x and its baseline at y, in the current colour. Unlike the
// labels it is neither fitted nor reported.
void plain_text(cairo_t *cr, const char *text, double x, double y, double size, bool italic = true) {
  cairo_select_font_face(cr, "Sans", italic ? CAIRO_FONT_SLANT_ITALIC : CAIRO_FONT_SLANT_NORMAL,
                         CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, size);
  cairo_move_to(cr, x, y);
  cairo_show_text(cr, text);
}

// Strokes the shaft, then fills a triangle with its tip at (x1, y1). The line width it sets stays
// in force for later strokes.
void arrow(cairo_t *cr, double x0, double y0, double x1, double y1, double width = 3, double head = 18) {
  cairo_set_line_width(cr, width);
  cairo_move_to(cr, x0, y0);
  cairo_line_to(cr, x1, y1);
  cairo_stroke(cr);
  const double angle = std::atan2(y1 - y0, x1 - x0);
  cairo_move_to(cr, x1, y1);
  // The back corners lie head away from the tip, 0.35 radians (about 20 degrees) to either side of
  // the shaft. For an arrow to the right with head 18 that is 16.9 back and 6.2 up or down.
  cairo_line_to(cr, x1 - head * std::cos(angle - 0.35), y1 - head * std::sin(angle - 0.35));
  cairo_line_to(cr, x1 - head * std::cos(angle + 0.35), y1 - head * std::sin(angle + 0.35));
  cairo_close_path(cr);
  cairo_fill(cr);
}

// A dimension line with arrow heads at both ends and short end marks.
void dimension(cairo_t *cr, double x0, double y0, double x1, double y1) {
  // Two arrows from the midpoint outwards give one line with a head at each end.
  arrow(cr, (x0 + x1) / 2, (y0 + y1) / 2, x0, y0, 2, 14);
  arrow(cr, (x0 + x1) / 2, (y0 + y1) / 2, x1, y1, 2, 14);
}

void dashed_line(cairo_t *cr, double x0, double y0, double x1, double y1) {
  const double dashes[] = {12, 8};
  cairo_set_dash(cr, dashes, 2, 0);
  cairo_set_line_width(cr, 2);
  cairo_move_to(cr, x0, y0);
  cairo_line_to(cr, x1, y1);
  cairo_stroke(cr);
  // The dash pattern belongs to the context, so it is switched off here; otherwise later outlines
  // would be dashed too.
  cairo_set_dash(cr, nullptr, 0, 0);
}

// Only builds the closed path; the caller fills or strokes it. A path still pending in cr would be
// painted along with it.
void polygon(cairo_t *cr, std::initializer_list<std::pair<double, double>> points) {
  bool first = true;
  for (const auto &[x, y] : points) {
    if (first)
      cairo_move_to(cr, x, y);
    else
      cairo_line_to(cr, x, y);
    first = false;
  }
  cairo_close_path(cr);
}

// The common frame of the drawing: source, slit plane and sample all lie on the line y = beam_y,
// and y grows downwards as usual in cairo.
constexpr double beam_y = 678;
constexpr double source_x = 150;
constexpr double slit_x = 843;
constexpr double sample_x = 1150;

void draw_source_and_axes(cairo_t *cr) {
  cairo_set_source_rgb(cr, 0, 0, 0);
  // The axes as seen at an angle: x up, y obliquely down to the left, z along the beam to the
  // right.
  arrow(cr, source_x, beam_y, source_x, beam_y - 170);
  arrow(cr, source_x, beam_y, source_x - 95, beam_y + 95);
  arrow(cr, source_x, beam_y, source_x + 170, beam_y);
  plain_text(cr, "x", source_x + 12, beam_y - 150, 32);
  plain_text(cr, "y", source_x - 118, beam_y + 92, 32);
  plain_text(cr, "z", source_x + 150, beam_y - 14, 32);
  cairo_arc(cr, source_x, beam_y, 9, 0, 2 * M_PI);
  cairo_fill(cr);
  plain_text(cr, "[0,0,0]", source_x - 12, beam_y + 52, 28, false);
  plain_text(cr, "source", source_x + 86, beam_y + 60, 18);
}

// The slit plane: a parallelogram around the beam, spanned by x (up) and
// y (oblique), with dashed rays from the source to its corners.
void draw_slits(cairo_t *cr) {
  // Half the slit's extent along x, and half of it along the oblique y. The corners run round the
  // outline: (899, 527), (787, 639), (787, 829) and (899, 717). That order matters to the polygon
  // and to the two dimension lines below, which pick the right side (0 and 3) and the lower side
  // (2 and 3).
  const double hx = 95, hy_x = -56, hy_y = 56;
  const std::pair<double, double> corners[] = {{slit_x - hy_x, beam_y - hx - hy_y},
                                               {slit_x + hy_x, beam_y - hx + hy_y},
                                               {slit_x + hy_x, beam_y + hx + hy_y},
                                               {slit_x - hy_x, beam_y + hx - hy_y}};
  cairo_set_source_rgb(cr, 0.35, 0.35, 0.35);
  for (const auto &[x, y] : corners) dashed_line(cr, source_x, beam_y, x, y);
  // Translucent, so the dashed rays drawn before it still show through the plane.
  cairo_set_source_rgba(cr, 0.55, 0.75, 1.0, 0.45);
  polygon(cr, {corners[0], corners[1], corners[2], corners[3]});
  // Keeps the path, so the same outline can be stroked next; a plain fill would discard it.
  cairo_fill_preserve(cr);
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_set_line_width(cr, 3);
  cairo_stroke(cr);
  // The two sizes: the vertical side (x) and the oblique lower side (y).
  dimension(cr, corners[0].first + 14, corners[0].second, corners[3].first + 14, corners[3].second);
  dimension(cr, corners[2].first + 9, corners[2].second + 9, corners[3].first + 9, corners[3].second + 9);
}

void draw_sample(cairo_t *cr) {
  // Three layers of a slab whose normal points at n_sample's label, the
  // first layer facing the source.
  const double tip_x = 1320, tip_y = 300;
  // Used to scale the direction to length 1: the tip is 170 right and 378 up from the sample, a
  // length of about 414, so u is about (0.41, -0.91).
  const double length = std::hypot(tip_x - sample_x, tip_y - beam_y);
  const double ux = (tip_x - sample_x) / length, uy = (tip_y - beam_y) / length;  // the normal, z'
  // u turned by a quarter, so the face stays perpendicular to the normal if the tip is moved.
  const double vx = -uy, vy = ux;                                                 // along the face, x'
  const double half_face = 110;
  const double colours[][3] = {{0.95, 0.75, 0.35}, {0.6, 0.85, 0.55}, {0.75, 0.65, 0.9}};
  double depth = 0;
  for (int layer = 0; layer < 3; layer++) {
    // The layers stack without gaps: depths 0 to 20, 20 to 50 and 50 to 70.
    const double thickness = layer == 1 ? 30 : 20;
    // Turns slab coordinates into picture pixels: along counts inwards, against the normal, and
    // across runs along the face from its centre.
    auto corner = [&](double along, double across) {
      return std::pair<double, double>{sample_x - along * ux + across * vx, beam_y - along * uy + across * vy};
    };
    cairo_set_source_rgb(cr, colours[layer][0], colours[layer][1], colours[layer][2]);
    polygon(cr, {corner(depth, -half_face), corner(depth + thickness, -half_face), corner(depth + thickness, half_face),
                 corner(depth, half_face)});
    cairo_fill_preserve(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_set_line_width(cr, 2);
    cairo_stroke(cr);
    depth += thickness;
  }
  // The beam up to the sample.
  cairo_set_source_rgb(cr, 0.8, 0, 0);
  arrow(cr, source_x + 180, beam_y, sample_x - 8, beam_y, 3, 20);
  // The sample's normal and its local axes: z' along the normal.
  cairo_set_source_rgb(cr, 0, 0, 0);
  arrow(cr, sample_x, beam_y, tip_x, tip_y, 4, 22);
  cairo_set_source_rgb(cr, 0.2, 0.2, 0.6);
  arrow(cr, sample_x, beam_y, sample_x + 90 * vx, beam_y + 90 * vy, 2, 14);
  // y' is drawn with the same slant as the y axis at the source.
  arrow(cr, sample_x, beam_y, sample_x - 60, beam_y + 60, 2, 14);
  plain_text(cr, "z'", sample_x + 150 * ux - 40, beam_y + 150 * uy, 26);
  plain_text(cr, "x'", sample_x + 90 * vx - 10, beam_y + 90 * vy + 30, 26);
  plain_text(cr, "y'", sample_x - 90, beam_y + 85, 26);
}

void draw_detector(cairo_t *cr) {
  const double window_x = 1610, axis_y = 560, half = 55;
  const double opening_x = 1300, opening_half = 80;
  // The collimator: a cone from its opening to the detector window.
  cairo_set_source_rgba(cr, 0.8, 0.8, 0.8, 0.6);
  polygon(cr, {{opening_x, axis_y - opening_half},
               {window_x, axis_y - half},
               {window_x, axis_y + half},
               {opening_x, axis_y + opening_half}});
  cairo_fill_preserve(cr);
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_set_line_width(cr, 3);
  cairo_stroke(cr);
  cairo_save(cr);
  cairo_translate(cr, opening_x, axis_y);
  // Squeezes the circle into an ellipse 20 wide and 80 high, measured from its centre, as an
  // opening seen nearly from the side.
  cairo_scale(cr, 0.25, 1);
  cairo_arc(cr, 0, 0, opening_half, 0, 2 * M_PI);
  // Restored before the stroke, so the pen is not squeezed as well; the path itself survives the
  // restore.
  cairo_restore(cr);
  cairo_stroke(cr);
  // The detector block behind the window.
  const double depth = 250, top = axis_y - 80, bottom = axis_y + 80, skew = 40;
  // Three faces make up the block: front, top and right side, each darker than the last. The skew
  // of 40 moves the rear edges right and up, and neighbouring faces share their corner points.
  cairo_set_source_rgb(cr, 0.7, 0.78, 0.85);
  polygon(cr, {{window_x, top}, {window_x + depth, top}, {window_x + depth, bottom}, {window_x, bottom}});
  cairo_fill_preserve(cr);
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_stroke(cr);
  cairo_set_source_rgb(cr, 0.55, 0.63, 0.72);
  polygon(
      cr,
      {{window_x, top}, {window_x + skew, top - skew}, {window_x + depth + skew, top - skew}, {window_x + depth, top}});
  cairo_fill_preserve(cr);
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_stroke(cr);
  cairo_set_source_rgb(cr, 0.45, 0.53, 0.62);
  polygon(cr, {{window_x + depth, top},
               {window_x + depth + skew, top - skew},
               {window_x + depth + skew, bottom - skew},
               {window_x + depth, bottom}});
  cairo_fill_preserve(cr);
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_stroke(cr);
  // The hatched active area at the window.
  cairo_save(cr);
  cairo_translate(cr, window_x, axis_y);
  cairo_scale(cr, 0.28, 1);
  cairo_arc(cr, 0, 0, half, 0, 2 * M_PI);
  cairo_restore(cr);
  cairo_save(cr);
  // The ellipse becomes the clip. The hatch lines reach 20 to either side of the centre while the
  // ellipse reaches only 15.4, so the clip cuts them off at its edge.
  cairo_clip_preserve(cr);
  cairo_set_line_width(cr, 2);
  // Starts and ends 20 beyond the ellipse, so the slanted lines also cover its top and bottom.
  for (double y = axis_y - half - 20; y < axis_y + half + 20; y += 9) {
    cairo_move_to(cr, window_x - 20, y + 12);
    cairo_line_to(cr, window_x + 20, y - 12);
  }
  cairo_stroke(cr);
  // Lifts the clip, which would otherwise cut off everything drawn afterwards.
  cairo_restore(cr);
  cairo_set_line_width(cr, 3);
  cairo_stroke(cr);
  cairo_new_path(cr);
  // The window position: a point at the centre of the active area.
  cairo_arc(cr, window_x, axis_y, 7, 0, 2 * M_PI);
  cairo_fill(cr);
  // The detector axis towards the sample, and the normal beneath the block.
  dashed_line(cr, sample_x, beam_y, opening_x, axis_y);
  // Points left, from the detector back towards the sample side.
  arrow(cr, 1840, 655, 1660, 655, 4, 22);
  // Collimator height along the cone, diameter across its opening.
  dimension(cr, opening_x, 752, window_x, 752);
  cairo_set_line_width(cr, 1.5);
  // End marks 14 above and below the dimension line at 752, gathered in one path and stroked
  // together.
  for (double x : {opening_x, window_x}) {
    cairo_move_to(cr, x, 738);
    cairo_line_to(cr, x, 766);
  }
  cairo_stroke(cr);
  // Set 30 to the left of the opening to stay clear of the ellipse, which reaches 20 that way.
  dimension(cr, opening_x - 30, axis_y - opening_half, opening_x - 30, axis_y + opening_half);
  // Leaders from labels to what they name.
  cairo_set_line_width(cr, 1.5);
  // These start points are fixed numbers near the labels, so they have to be adjusted by hand when
  // a hot spot moves.
  cairo_move_to(cr, 1556, 520);
  cairo_line_to(cr, window_x - 8, axis_y - 20);
  cairo_move_to(cr, 1540, 610);
  cairo_line_to(cr, window_x - 6, axis_y + 6);
  cairo_move_to(cr, 1380, 495);
  cairo_line_to(cr, opening_x - 30, axis_y - 40);
  cairo_stroke(cr);
}

void draw_distances(cairo_t *cr) {
  cairo_set_source_rgb(cr, 0, 0, 0);
  // Both distances start at the source: the one to the sample runs above the beam, the one to the
  // slits below it, so they do not overlap.
  dimension(cr, source_x, 595, sample_x, 595);
  dimension(cr, source_x, 765, slit_x, 765);
  cairo_set_line_width(cr, 1.5);
  for (double x : {source_x, sample_x}) {
    cairo_move_to(cr, x, 580);
    cairo_line_to(cr, x, 610);
  }
  for (double x : {source_x, slit_x}) {
    cairo_move_to(cr, x, 750);
    cairo_line_to(cr, x, 780);
  }
  cairo_stroke(cr);
}

// Draws the picture into cr and returns where its labels went.
std::vector<GeometryLabel> draw(cairo_t *cr) {
  // A new surface is transparent; painting it white first makes the ground opaque.
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  draw_source_and_axes(cr);
  draw_slits(cr);
  draw_distances(cr);
  draw_sample(cr);
  draw_detector(cr);
  cairo_set_source_rgb(cr, 0.3, 0.3, 0.3);
  plain_text(cr, "The beam leaves the source at the origin along z; lengths in cm.", 150, 1250, 34, false);
  std::vector<GeometryLabel> labels;
  // Comes after all the shapes, since each label first paints a white ground over what is there.
  for (const LabelSpec &spec : label_specs()) {
    const Placement at = place(cr, spec);
    draw_label(cr, spec, at);
    // Reports the box the text fills, not the whole hot spot.
    labels.push_back({spec.hotspot, spec.name, at.x0, at.y0, at.x1, at.y1});
  }
  return labels;
}

}  // namespace

// Draws afresh on each call and returns a new pixbuf, which the caller has to release.
GdkPixbuf *qelvox_gui_geometry_picture() {
  cairo_surface_t *surface =
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, geometry_picture_width, geometry_picture_height);
  cairo_t *cr = cairo_create(surface);
  draw(cr);
  cairo_destroy(cr);
  // cairo requires a flush before its pixel memory is read directly.
  cairo_surface_flush(surface);

  GdkPixbuf *picture = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, geometry_picture_width, geometry_picture_height);
  const unsigned char *from = cairo_image_surface_get_data(surface);
  // Rows may be padded, and differently in the two images, so each side steps by its own stride.
  const int from_stride = cairo_image_surface_get_stride(surface);
  unsigned char *to = gdk_pixbuf_get_pixels(picture);
  const int to_stride = gdk_pixbuf_get_rowstride(picture);
  for (int y = 0; y < geometry_picture_height; y++) {
    const auto *row = reinterpret_cast<const uint32_t *>(from + y * from_stride);
    unsigned char *out = to + y * to_stride;
    for (int x = 0; x < geometry_picture_width; x++) {
      // cairo keeps premultiplied native-endian ARGB; the ground is opaque,
      // so only the rare translucent pixel needs dividing out.
      const uint32_t pixel = row[x];
      const unsigned alpha = pixel >> 24;
      // Undoes the premultiplication for one colour: a stored 64 at alpha 128 becomes 64 * 255 /
      // 128 = 127. Zero alpha is caught first, as it would divide by zero.
      auto channel = [&](int shift) {
        const unsigned value = (pixel >> shift) & 0xff;
        return static_cast<unsigned char>(alpha == 0 ? 0 : std::min(255u, value * 255 / alpha));
      };
      // The pixbuf wants bytes in the order red, green, blue, alpha, while the packed pixel holds
      // red at bit 16, green at 8 and blue at 0.
      out[4 * x] = channel(16);
      out[4 * x + 1] = channel(8);
      out[4 * x + 2] = channel(0);
      out[4 * x + 3] = static_cast<unsigned char>(alpha);
    }
  }
  cairo_surface_destroy(surface);
  return picture;
}

// Gives the label boxes without drawing. Text measuring needs a context but no room, so one pixel
// is enough, and the same surface format as the picture's is used.
std::vector<GeometryLabel> qelvox_gui_geometry_labels() {
  cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
  cairo_t *cr = cairo_create(surface);
  std::vector<GeometryLabel> labels;
  for (const LabelSpec &spec : label_specs()) {
    const Placement at = place(cr, spec);
    labels.push_back({spec.hotspot, spec.name, at.x0, at.y0, at.x1, at.y1});
  }
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  return labels;
}
