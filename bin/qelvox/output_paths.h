#pragma once
// Every file a run will write, checked before any work starts, so that a
// run that cannot deliver its files is refused at once rather than after
// the simulation.

#include "driver_options.h"
#include "qel_data_structs.h"

namespace qelvox_driver {

// True when every file the run will write (the output file, the SPE files
// of every order, the CSV, SVG and HTML files) can be written under the
// library's policy, and when no two of them, nor one of them and the input
// file or a cache file given on the command line, are the same file.
// Otherwise prints "Could not write to %s: <reason>" on standard error and
// returns false.
bool outputs_can_be_written(const Settings &settings, const qel_input &input);

}  // namespace qelvox_driver
