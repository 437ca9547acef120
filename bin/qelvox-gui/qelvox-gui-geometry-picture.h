// The picture of the geometry help: an oblique drawing of the simulation's
// coordinate system at 2000 x 1413 pixels, drawn with cairo, with the
// label of every geometry quantity inside its hot spot.
#ifndef QELVOX_GUI_GEOMETRY_PICTURE_H
#define QELVOX_GUI_GEOMETRY_PICTURE_H

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <string>
#include <vector>

// Where one label was drawn: its hot spot and the box its text fills, in
// picture pixels.
struct GeometryLabel {
  int hotspot;
  std::string text;
  double x0, y0, x1, y1;
};

// A new full-size picture (RGBA); the caller owns it.
GdkPixbuf *qelvox_gui_geometry_picture();
// The labels of the hot spots as the drawing places them.
std::vector<GeometryLabel> qelvox_gui_geometry_labels();

#endif
