// Preloaded into qelvox by one test so that the driver's own calculation
// of a solid-angle grid and of escape ratios takes a moment instead of
// minutes: fewer random directions per grid point and fewer photons per
// escape-ratio energy. The caches match inputs by detector and sample, so
// what is computed this way is stored and found like a full calculation.

#include <dlfcn.h>

#include <cstdlib>

#include "qel_detector.h"
#include "qel_solid_angle.h"

namespace {

// QEL_TEST_GRID_HITS asks for another count: a test that compares line
// intensities between runs sharing one grid needs its points' noise
// (about 1 / sqrt(hits)) well below what it compares.
__attribute__((constructor)) void fewer_directions_per_grid_point() {
  hits_per_single = 40;
  if (const char *hits = std::getenv("QEL_TEST_GRID_HITS"); hits != nullptr && std::atoi(hits) > 0)
    hits_per_single = std::atoi(hits);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) qel_escape_ratios_options
qel_get_default_escape_ratios_options(void) {
  using Defaults = qel_escape_ratios_options (*)(void);
  const auto library_defaults = reinterpret_cast<Defaults>(dlsym(RTLD_NEXT, "qel_get_default_escape_ratios_options"));
  qel_escape_ratios_options options = library_defaults();
  options.n_photons = 2000;
  return options;
}
