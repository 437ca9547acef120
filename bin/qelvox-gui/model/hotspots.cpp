#include "model/hotspots.h"

const std::array<HotSpot, N_GEOMETRY_HOTSPOTS> geometry_hotspots = {{
    {530, 498, 652, 584},    // z_sample
    {1232, 200, 1385, 290},  // n_sample
    {1417, 592, 1573, 683},  // [x_det, y_det, z_det]
    {1604, 663, 1744, 725},  // n_detector
    {1505, 497, 1607, 564},  // A_det
    {1263, 647, 1381, 780},  // h_collimator
    {1358, 450, 1460, 540},  // d_collimator
    {374, 671, 455, 750},    // z_slit
    {706, 510, 981, 846},    // the slit rectangle with x_slit and y_slit
}};

bool hotspot_contains(const HotSpot &spot, double x, double y) {
  return spot.x0 < x && x < spot.x1 && spot.y0 < y && y < spot.y1;
}

int hotspot_at(double x, double y) {
  for (int i = 0; i < N_GEOMETRY_HOTSPOTS; i++) {
    if (hotspot_contains(geometry_hotspots[i], x, y)) return i;
  }
  return -1;
}
