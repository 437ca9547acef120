#include "model/hotspots.h"

#include <gtest/gtest.h>

namespace {

struct HitCase {
  double x, y;
  int spot;
};

// Inside means strictly inside: a point on a side belongs to no hot spot.
TEST(HotSpots, HitTestInsideOnTheBorderAndBeside) {
  const HitCase cases[] = {
      {591, 541, SAMPLE_SOURCE_DISTANCE},
      {530, 540, -1},  // on the left side of z_sample
      {652, 540, -1},  // on its right side
      {600, 498, -1},  // on its top
      {530.001, 540, SAMPLE_SOURCE_DISTANCE},
      {529, 540, -1},  // beside it
      {1300, 250, SAMPLE_ORIENTATION},
      {1500, 650, DETECTOR_WINDOW_POSITION},
      {1700, 700, DETECTOR_WINDOW_NORMAL},
      {1550, 520, ACTIVE_DETECTOR_AREA},
      {1300, 700, COLLIMATOR_HEIGHT_SPOT},
      {1400, 500, COLLIMATOR_DIAMETER_SPOT},
      {400, 700, SOURCE_SLIT_DISTANCE},
      {800, 600, SLITS_SIZE},
      {10, 10, -1},
      {1999, 1412, -1},
  };
  for (const HitCase &c : cases) EXPECT_EQ(hotspot_at(c.x, c.y), c.spot) << c.x << ", " << c.y;
}

}  // namespace
