#pragma once
// One simulation from an input file: tables, solid angles, Monte Carlo
// run, escape ratios, detector response, and every file that results.

#include "driver_options.h"

namespace qelvox_driver {

// Runs the whole road; true when every step and every requested file
// succeeded. Failures have been reported on standard error.
bool run_simulation(Settings &settings);

}  // namespace qelvox_driver
