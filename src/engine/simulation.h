// The simulation run: every source photon followed through the sample on
// as many threads as seeds are given.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "engine/input/engine_input.h"
#include "physics_db/tables.h"
#include "qel_data_structs.h"
#include "qel_export.h"

struct qel_solid_angle;

namespace qelvox_main {

using qelvox_aux::qel_hdf5;
using qelvox_aux::qel_input;

// The raw results of one run, in counts: spectra order-major
// ((n+1) x nchannels), histories ((Z-1)*385 + (s-1))*n + (k-1); the
// forced-detection history is empty without variance reduction.
struct simulation_result {
  std::vector<double> channels;
  std::vector<double> brute_history;
  std::vector<double> var_red_history;
};

// qel_main_vox with the seeds given, one per thread (the thread count is
// the number of seeds): on one thread the same seed gives the same
// result; on several the threads share the photons out as they go, so
// the result is the same only statistically. False after a message when the run
// cannot start. The cross sections come from tables made for the run
// unless tabulated is false (then every look-up asks the atomic-data
// library, as a check of the tables).
QEL_API bool run_simulation(const qel_input &input, const qel_hdf5 &tables, int n_mpi_hosts,
                            const qel_main_options &options, const ::qel_solid_angle *solid_angle,
                            std::span<const std::uint32_t> seeds, simulation_result &result, bool tabulated = true);

}  // namespace qelvox_main
