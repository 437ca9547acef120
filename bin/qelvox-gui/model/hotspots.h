// The nine hot spots of the geometry help picture: rectangles in the
// full-size picture's pixels (x to the right, y downwards), each around
// the label of one geometry quantity and tied to one row of the input
// page.
#ifndef QELVOX_GUI_MODEL_HOTSPOTS_H
#define QELVOX_GUI_MODEL_HOTSPOTS_H

#include <array>

// The full-size picture.
constexpr int geometry_picture_width = 2000;
constexpr int geometry_picture_height = 1413;

struct HotSpot {
  double x0, y0, x1, y1;
};

// In the order the pointer is tried; the index is also the row's.
enum GeometryHotSpot {
  SAMPLE_SOURCE_DISTANCE,
  SAMPLE_ORIENTATION,
  DETECTOR_WINDOW_POSITION,
  DETECTOR_WINDOW_NORMAL,
  ACTIVE_DETECTOR_AREA,
  COLLIMATOR_HEIGHT_SPOT,
  COLLIMATOR_DIAMETER_SPOT,
  SOURCE_SLIT_DISTANCE,
  SLITS_SIZE,
  N_GEOMETRY_HOTSPOTS
};

extern const std::array<HotSpot, N_GEOMETRY_HOTSPOTS> geometry_hotspots;

// Inside means strictly between both pairs of sides: a point on a side
// lies in no hot spot.
bool hotspot_contains(const HotSpot &spot, double x, double y);
// The first hot spot that holds the point, or -1.
int hotspot_at(double x, double y);

#endif
