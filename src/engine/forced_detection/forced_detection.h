#ifndef QELVOX_ENGINE_VARRED_H
#define QELVOX_ENGINE_VARRED_H

// Forced detection. With variance reduction every step of a photon is
// forced to end in an interaction inside the sample, its weight carrying
// the probability of that interaction, and at every interaction site the
// expected number of photons that the interaction sends straight into the
// detector (Rayleigh, Compton and every fluorescence line of every element
// of the layer) is tallied into the thread's spectra and second history.
//
// The entries that join the transport come first; then the pieces they
// are made of.

#include <gsl/gsl_rng.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <span>
#include <utility>
#include <vector>

#include "common/column_major.h"
#include "common/vec3.h"
#include "engine/forced_detection/solid_angle.h"
#include "engine/input/engine_input.h"
#include "engine/transport/cross_sections.h"
#include "engine/transport/photon.h"
#include "engine/transport/run_context.h"
#include "physics_db/tables.h"
#include "qel_export.h"

namespace qelvox_varred {

using qelvox_aux::Array1D;
using qelvox_aux::Array2D;
using qelvox_aux::qel_hdf5;
using qelvox_aux::qel_input;
using qelvox_aux::vec3;
using qelvox_main::qel_photon;
using qelvox_main::run_context;

// Where forced detection joins the transport: every step's walk, every
// interaction, the fluorescence-yield decision. The plain simulation never
// calls them.

// Forced walk of one step: the photon always interacts inside the sample,
// its weight multiplied by the probability of interacting before leaving;
// u is the step's deviate. False when the photon's order is exhausted.
QEL_API bool qel_forced_walk(qel_photon &photon, const run_context &run, double u);
// Expected detector contributions of one interaction site.
QEL_API void qel_variance_reduction(qel_photon &photon, const run_context &run, gsl_rng *rng);
// The fluorescence yield as a weight instead of a decision.
QEL_API void qel_fluorescence_yield_check_varred_optim(qel_photon &photon, const run_context &run, gsl_rng *rng,
                                                       int shell, const qelvox_aux::qel_hdf5_z &element);

// One line that a vacancy of a shell sends towards the detector, with
// what stays the same for the whole run.
struct detected_line {
  int slot = 0;
  double energy = 0.0;            // keV
  double yield_times_rate = 0.0;  // the shell's fluorescence yield x the line's radiative rate
  double detection_factor = 1.0;  // the detector correction the history takes (det_corr_all)
};

// Per element and vacancy shell (K..M5), the lines a site tallies: the
// lines of that shell of at least 1 keV with a non-zero yield and rate.
// Built once per run from its line energies and detector corrections
// ((Z, slot), slots 1..n_lines).
class detected_lines {
 public:
  QEL_API detected_lines(const Array2D<double> &lineenergies, const Array2D<double> &det_corr_all, int n_lines);
  std::span<const detected_line> of(int Z, int shell) const {
    const auto [first, count] = range_[static_cast<std::size_t>(Z * n_shells + shell)];
    return {lines_.data() + first, static_cast<std::size_t>(count)};
  }
  // Bit s set when shell s of element Z has lines.
  unsigned shells_with_lines(int Z) const { return shells_with_lines_[static_cast<std::size_t>(Z)]; }

 private:
  static constexpr int n_shells = 9;
  std::vector<detected_line> lines_;
  std::vector<std::pair<int, int>> range_;  // (first, count) per Z * n_shells + shell
  std::array<unsigned, qelvox_aux::max_atomic_number + 1> shells_with_lines_{};
};

// The straight path from an interaction site to a random point of the
// detector window, as forced detection weighs it.
struct detector_path {
  // The cosines of the angle between the photon's direction and the path
  // and of the path's azimuth around that direction from elecv. The
  // tabulated cross sections and the Compton kinematics take the cosines;
  // the angles themselves only the library's own cross sections.
  double cos_theta = 1.0;
  double cos_phi = 1.0;
  double theta() const { return std::acos(cos_theta); }  // rad
  double phi() const { return std::acos(cos_phi); }      // rad
  // sin(theta / 2), from the cosine.
  double sin_half_theta() const { return std::sqrt(std::max(0.0, 0.5 * (1.0 - cos_theta))); }
  vec3 direction{};  // unit, laboratory frame
  // Path length inside each layer, cm: 1..n_layers, 0 off the path.
  Array1D<double> distances;
  int first_layer = 0;  // the site's layer
  int last_layer = 0;   // the layer the path leaves the sample by
  int step = 1;         // +1 towards the back of the sample, -1 towards its front

  // exp(-sum of mu_rho(j) x distance(j)) over the path's layers, with
  // mu_rho(j) the linear attenuation coefficient (1/cm) of layer j.
  template <class LinearAttenuation>
  double transmission(LinearAttenuation mu_rho) const {
    double tau = 0.0;
    for (int j = first_layer;; j += step) {
      if (distances(j) > 0.0) tau += mu_rho(j) * distances(j);
      if (j == last_layer) break;
    }
    return std::exp(-tau);
  }
};

// What forced detection keeps from site to site on one thread so that a
// site allocates nothing and recomputes nothing of the run: the path to
// the detector, the forced walk's path lengths through the layers and the
// solid-angle grid's steps.
struct forced_detection_scratch {
  detector_path path;
  Array1D<double> walk_distances;
  qelvox_solid_angle::grid_steps solid_angle_steps;  // of the run's grid
};

// Draws the detector point (two deviates) and lays out the path from the
// photon's position to it; false when the site is not in front of the
// detector face. Parallel boundary planes end the process.
QEL_API bool qel_detector_path(const qel_photon &photon, const qel_input &input, gsl_rng *rng, detector_path &path);

// The vacancy cross sections (cm2/g) of shells K, L1..L3, M1..M5 of
// element Z at the photon's energy, cascades included as the run asks.
// From the run's tables only the shells of the mask `wanted` (bit s for
// shell s) are read; the others may be 0.
QEL_API std::array<double, 9> shell_vacancy_cross_sections(const qel_photon &photon, const run_context &run, int Z,
                                                           unsigned wanted = qelvox_main::all_shells);

// Doppler-broadened Compton energy for scattering by theta_i on element i
// of the current layer, from its total Compton profile: at most 101 draws,
// then the process ends.
QEL_API void qel_update_photon_energy_compton_var_red(const qel_photon &photon, int i, double theta_i, gsl_rng *rng,
                                                      const qel_input &input, double &energy);
// Compton contribution of element i from its total profile.
QEL_API void qel_compton_varred2(qel_photon &photon, int i, const detector_path &path, double detector_solid_angle,
                                 gsl_rng *rng, const run_context &run);
// The same shell by shell; shell_weights (shells 0..8) receives each
// shell's share of the Compton scatterings, which leave a vacancy there.
QEL_API void qel_compton_varred(qel_photon &photon, int i, const detector_path &path, double detector_solid_angle,
                                gsl_rng *rng, const run_context &run, std::array<double, 9> &shell_weights);

// Adds one contribution of order photon.n_interactions to the thread's
// tallies: to the history at (Z, slot) times factor, and at energy E to the
// spectrum rows from that order up.
QEL_API void tally_contribution(const qel_photon &photon, const run_context &run, int Z, int slot, double energy,
                                double contribution, double factor = 1.0);

// The bodies of the transport's entries: forced_walk returns false when
// the photon ends (its order exhausted, or a path that meets no sample
// material).
QEL_API bool forced_walk(qel_photon &photon, const run_context &run, double u);
QEL_API void forced_detection_at_site(qel_photon &photon, const run_context &run, gsl_rng *rng);
QEL_API void fluorescence_yield_weight(qel_photon &photon, const run_context &run, gsl_rng *rng, int shell,
                                       const qelvox_aux::qel_hdf5_z &element);

}  // namespace qelvox_varred

#endif
