// Preloaded into qelvox by the run tests: fewer random directions per
// solid-angle grid point (QEL_TEST_HITS_PER_SINGLE), read by the engine's
// own calculation and by the plug-in alike, so that a run that computes
// its grid takes seconds.

#include <cstdlib>

#include "qel_solid_angle.h"

namespace {

__attribute__((constructor)) void directions_per_grid_point_from_the_environment() {
  if (const char *hits = std::getenv("QEL_TEST_HITS_PER_SINGLE")) hits_per_single = std::atoi(hits);
}

}  // namespace
