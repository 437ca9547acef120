#ifndef QELVOX_OPENCL_DEVICE_GRID_H
#define QELVOX_OPENCL_DEVICE_GRID_H

// The detector's solid-angle grid computed on an OpenCL device: the axes
// and sizes from the core library, one Monte Carlo estimate per grid point
// on the device in single precision, widened to double on the host.

#include "qel_solid_angle.h"

namespace qel_cl {

// Each grid axis is split into this many launches: 8 x 8 kernel runs, each
// short, with a progress line after each.
inline constexpr int range_divider = 8;

// The plug-in's entry with the kernel directory given (nullptr: ask the
// installation for it). 1 with a complete grid in *solid_angle, keyed by
// input_string, which the record then owns. 0 after a message otherwise;
// the text is then still the caller's, and *solid_angle may hold a record
// without key text whose values are incomplete.
int grid_on_device(qel_inputFPtr input, qel_solid_angle **solid_angle, char *input_string, qel_main_options options,
                   const char *kernel_directory);

}  // namespace qel_cl

#endif
