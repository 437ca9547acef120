// Stand-ins for the OpenCL plug-in qelvox-cl, one behaviour per build
// (FAKE_PLUGIN_MODE): 1 a complete grid, 2 a failure that leaves a partial
// record, 3 a failure that also, against its contract, keys the partial
// record with the caller's text, 4 no entry at all.

#include <cstdint>

#include "qel_solid_angle.h"

namespace {

int partial_grid(qel_inputFPtr input, qel_solid_angle **solid_angle) {
  int collimator = 0;
  float rd = 0.0f, rc = 0.0f, h = 0.0f;
  return qel_solid_angle_inputs_f(input, solid_angle, &collimator, &rd, &rc, &h);
}

}  // namespace

extern "C" {

#if FAKE_PLUGIN_MODE == 4
__attribute__((visibility("default"))) int qel_solid_angle_calculation_other(void) { return 1; }
#else
__attribute__((visibility("default"))) int qel_solid_angle_calculation_cl(qel_inputFPtr input,
                                                                          qel_solid_angle **solid_angle,
                                                                          char *input_string, qel_main_options) {
  if (partial_grid(input, solid_angle) == 0) return 0;
#if FAKE_PLUGIN_MODE == 1
  qel_solid_angle *grid = *solid_angle;
  const int64_t n = static_cast<int64_t>(grid->grid_dims_r_n) * grid->grid_dims_theta_n;
  for (int64_t i = 0; i < n; ++i) grid->solid_angles[i] = 0.5;
  grid->qel_input_string = input_string;
  return 1;
#elif FAKE_PLUGIN_MODE == 3
  (*solid_angle)->qel_input_string = input_string;
  return 0;
#else
  (void)input_string;
  return 0;
#endif
}
#endif

}  // extern "C"
