// Transport of one photon through the stack of sample layers, and the
// detector tests of its path.
#pragma once

#include <gsl/gsl_rng.h>

#include "engine/transport/photon.h"
#include "engine/transport/run_context.h"
#include "qel_export.h"

namespace qelvox_main {

// Follows the photon until it ends; returns 1 (every failure ends the
// process).
QEL_API int qel_simulate_photon(qel_photon &photon, const run_context &run, gsl_rng *rng);
// Brings a source photon onto the front face of the sample and sets its
// layer. False when the photon's direction never meets the front face: it
// misses the sample and is not moved.
QEL_API bool qel_photon_shift_first_layer(qel_photon &photon, const qelvox_aux::qel_composition &composition,
                                          const qelvox_aux::qel_geometry &geometry);
// Whether a photon leaving along dirv passes the collimator opening and
// hits the detector window.
QEL_API bool qel_check_photon_detector_hit(const qel_photon &photon, const qel_input &input);
// Points the photon at a random point of the detector window.
QEL_API void qel_force_photon_to_detector(qel_photon &photon, const qel_input &input, gsl_rng *rng);

}  // namespace qelvox_main
