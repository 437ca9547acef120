// The state of a run that every photon of it shares: the input, the
// physics tables, the options, the tables made for the run (line
// energies, the layers' attenuation at every line, forced detection's
// lines and solid-angle grid) and the tallies of the thread that follows
// the photon. One record per thread, made once and passed by const
// reference; only the tallies it points to are written.
#pragma once

#include <array>
#include <span>
#include <vector>

#include "common/column_major.h"
#include "engine/input/engine_input.h"
#include "engine/transport/line_slots.h"
#include "engine/transport/photon.h"
#include "physics_db/tables.h"
#include "qel_data_structs.h"
#include "qel_export.h"

struct qel_solid_angle;  // the detector's solid-angle grid, forced detection only

namespace qelvox_varred {
class detected_lines;              // forced detection's lines per element and shell
class detector_scattering_tables;  // its scattering cross sections towards the detector
struct forced_detection_scratch;   // its working storage, one per thread
}  // namespace qelvox_varred

namespace qelvox_main {

class layer_attenuation_tables;  // the sample layers' attenuation, tabulated

// Elements 1..94 of the layers' attenuation tables.
inline constexpr int precalc_mu_elements = 94;

// Mass attenuation coefficient of one sample layer at every line energy:
// mu(Z = 1..94, slot 1..219), cm2/g.
struct qel_precalc_mu_cs {
  Array2D<double> mu;
};

// The run's tallies as one thread keeps them. spectrum(c, k): channel
// c = 0..nchannels-1 fastest, cumulative order k = 0..n, so data() is the
// returned order-major array; history(k, s, row): exact order k = 1..n
// fastest, line slot s = 1..385, and the row of element Z, history_row[Z].
// A run keeps rows only for the elements of its sample, the only ones a
// photon interacts with: the full 100 rows would be most of what a short
// run allocates, zeroes and merges. Unset, a row is Z itself (all 100).
// One record per thread, each on cache lines of its own: the counter
// below is written at every forced-detection site.
struct alignas(64) qel_tallies {
  Array2D<double> spectrum;
  Array3D<double> brute_history;
  Array3D<double> var_red_history;
  std::array<int, n_history_elements + 1> history_row{};  // 0: no row
  // Forced-detection sites whose solid angle lay outside the grid.
  long solid_angle_not_found = 0;

  qel_tallies() {
    for (int Z = 0; Z <= n_history_elements; ++Z) history_row[Z] = Z;
  }
  // Spectra and histories with one row per element of Zs (ascending), the
  // forced-detection history only when forced; all zero.
  void allocate(int n_interactions, int nchannels, std::span<const int> Zs, bool forced);
  // The history row of element Z, or 0 when the tallies keep none.
  int row_of(int Z) const { return Z >= 1 && Z <= n_history_elements ? history_row[Z] : 0; }
};

struct run_context {
  const qel_input &input;
  const qel_hdf5 &tables;
  qel_main_options options{};
  int cascade_type = qelvox_aux::qel_cascade_none;
  const std::vector<qel_precalc_mu_cs> *precalc_mu_cs = nullptr;  // 0-based: layer i at [i - 1]
  const Array2D<double> *lineenergies = nullptr;                  // (Z, slot), keV; none in escape-ratio mode
  const ::qel_solid_angle *solid_angle = nullptr;                 // forced detection only
  const qelvox_varred::detected_lines *detected_lines = nullptr;  // forced detection only
  qel_tallies *tallies = nullptr;                                 // the calling thread's
  // With tabulated cross sections and forced detection; none: the layers'
  // coefficients are summed over their elements.
  const layer_attenuation_tables *layer_attenuation = nullptr;
  // The same; none: the library's differential cross sections.
  const qelvox_varred::detector_scattering_tables *scattering_tables = nullptr;
  // Forced detection's working storage of the calling thread, reached
  // from here rather than as a thread-local object of the library (which
  // costs a call per site); none: a thread-local one.
  qelvox_varred::forced_detection_scratch *forced_scratch = nullptr;

  // Whether this photon follows the cascades the run asks for, and the
  // shell-resolved Compton model: a photon that took part in a cascade
  // does neither.
  bool auger_cascade(const qel_photon &photon) const { return options.use_cascade_auger == 1 && !photon.cascade_spent; }
  bool radiative_cascade(const qel_photon &photon) const {
    return options.use_cascade_radiative == 1 && !photon.cascade_spent;
  }
  bool advanced_compton(const qel_photon &photon) const {
    return options.use_advanced_compton == 1 && !photon.cascade_spent;
  }
  bool forced_detection() const { return options.use_variance_reduction == 1; }
  bool escape_ratios() const { return options.escape_ratios_mode == 1; }
  bool m_lines() const { return options.use_M_lines == 1; }
};

}  // namespace qelvox_main
