#pragma once
// The memory a run needs, estimated before it starts, so that an input
// that would exhaust the machine is refused with a reason instead of
// ending the program in the middle of the simulation.

#include "qel_data_structs.h"

namespace qelvox_driver {

// Far above any real spectrometer: more would only exhaust memory.
inline constexpr int max_nchannels = 100000;
inline constexpr int max_interactions_trajectory = 100;

// Bytes the run's spectra and line histories take: the tallies of each of
// options.omp_num_threads threads, the shared ones, the returned arrays,
// the convoluted spectra and the output record's copies.
double estimated_run_bytes(const qel_input &input, const qel_main_options &options);

// True when the run stays within the limits above and its estimate within
// the memory this process may use; otherwise prints the field, its value
// and the limit on standard error and returns false.
bool run_fits_in_memory(const qel_input &input, const qel_main_options &options);

}  // namespace qelvox_driver
