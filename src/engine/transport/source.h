// Sampling of the source photons' positions and directions.
#pragma once

#include <gsl/gsl_rng.h>

#include "engine/transport/photon.h"
#include "qel_data_structs.h"
#include "qel_export.h"

namespace qelvox_main {

// Declares the sampling that gives a source photon its start, split by source shape and by
// discrete or continuous energy record. Energy and geometry come in as const, so results can leave
// only through the photon and, in the gaussian and point variants, through x1 and y1. The caller
// supplies the random generator.
QEL_API void qel_coords_dir_disc(gsl_rng *rng, const ::qel_energy_discrete &energy,
                                 const qelvox_aux::qel_geometry &geometry, qel_photon &photon);
QEL_API void qel_coords_dir_cont(gsl_rng *rng, const ::qel_energy_continuous &energy,
                                 const qelvox_aux::qel_geometry &geometry, qel_photon &photon);
QEL_API void qel_coords_gaussian_disc(gsl_rng *rng, const ::qel_energy_discrete &energy,
                                      const qelvox_aux::qel_geometry &geometry, qel_photon &photon, double &x1,
                                      double &y1);
QEL_API void qel_coords_gaussian_cont(gsl_rng *rng, const ::qel_energy_continuous &energy,
                                      const qelvox_aux::qel_geometry &geometry, qel_photon &photon, double &x1,
                                      double &y1);
// Takes no energy record, so one function serves both energy kinds.
QEL_API void qel_coords_point(gsl_rng *rng, const qelvox_aux::qel_geometry &geometry, qel_photon &photon, double &x1,
                              double &y1);

}  // namespace qelvox_main
