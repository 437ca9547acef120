// The plug-in qelvox-cl: the one entry that libqelvox looks up by name.

#include "opencl/device_grid.h"
#include "qel_solid_angle.h"

extern "C" __attribute__((visibility("default"))) int qel_solid_angle_calculation_cl(qel_inputFPtr input,
                                                                                     qel_solid_angle **solid_angle,
                                                                                     char *input_string,
                                                                                     qel_main_options options) {
  return qel_cl::grid_on_device(input, solid_angle, input_string, options, nullptr);
}
