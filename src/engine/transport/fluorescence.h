// Photoabsorption, fluorescence and the cascades that follow a vacancy.
#pragma once

#include <gsl/gsl_rng.h>

#include "engine/transport/photon.h"
#include "engine/transport/run_context.h"
#include "qel_export.h"

namespace qelvox_main {

QEL_API int qel_simulate_photon_fluorescence(qel_photon &photon, const run_context &run, gsl_rng *rng);
// 1 radiative; 0 non-radiative, energy then 0.
QEL_API int qel_fluorescence_yield_check(gsl_rng *rng, int shell, const qel_hdf5_z &element, double &energy);
// Moves a vacancy that decays radiatively along the Coster-Kronig
// transitions of its shell, each with its share of the radiative decays.
QEL_API void qel_coster_kronig_check(gsl_rng *rng, int &shell, int Z, const qel_hdf5_z &element);
// Its two steps, for callers with deviates of their own: whether a vacancy
// in the shell may move on (and a deviate is drawn for it), and the shell
// the deviate u moves it to (the same shell: it stays).
QEL_API bool coster_kronig_may_move(int shell, const qel_hdf5_z &element);
QEL_API int coster_kronig_target(int shell, int Z, const qel_hdf5_z &element, double u);
// 1 with energy (keV) and line (negative code) of the chosen line; 0 and
// energy 0 when the shell emits none.
QEL_API int qel_fluorescence_line_check(const run_context &run, gsl_rng *rng, int shell, int Z, double &energy,
                                        int &line);
QEL_API void qel_simulate_photon_cascade_radiative(qel_photon &photon, int shell, gsl_rng *rng, const run_context &run);
QEL_API void qel_simulate_photon_cascade_auger(qel_photon &photon, int shell, gsl_rng *rng, const run_context &run);

}  // namespace qelvox_main
