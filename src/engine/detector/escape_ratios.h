#ifndef QELVOX_ENGINE_ESCAPE_RATIOS_H
#define QELVOX_ENGINE_ESCAPE_RATIOS_H

// The bookkeeping of the escape-ratio calculation, apart from the photon
// transport that feeds it: the tallies of escaped weight per incident
// energy, the progress count of the verbose lines, and the photon set-up
// of one incident energy.

#include <array>
#include <cstdint>
#include <vector>

#include "engine/transport/photon.h"
#include "qel_detector.h"
#include "qel_export.h"

namespace qelvox_detector {

using qelvox_main::qel_photon;

// The escaped weights of one incident energy as the thread that handles
// it gathers them, apart from the shared table: neighbouring energies run
// on different threads, and adding into the shared table photon by photon
// would have them write to the same cache lines all the time.
struct energy_tally {
  int n_elements = 0;
  int n_out = 0;
  double compton_edge_min = 0.0;    // lower edge of bin 1, keV
  double compton_bin_width = 0.0;   // keV
  std::vector<double> fluo;         // (e, l), element fastest
  std::vector<double> compton;      // bin j at [j - 1]
  double interacting_weight = 0.0;  // W of the energy

  QEL_API energy_tally(int n_elements, const qel_escape_ratios_options &settings);
  // Back to nothing tallied, for the next energy.
  QEL_API void clear();
  double &fluo_at(int e, int l) {
    return fluo[static_cast<std::size_t>(e - 1) +
                static_cast<std::size_t>(n_elements) * static_cast<std::size_t>(l - 1)];
  }
  double &compton_at(int j) { return compton[static_cast<std::size_t>(j - 1)]; }
};

// The escape ratios of every incident energy i = 1..n_in, laid out as the
// record qel_escape_ratios lays out its tables, and the interacting weight
// W_i that normalised them.
struct escape_tallies {
  int n_elements = 0;
  int n_in = 0;
  int n_out = 0;
  std::vector<double> fluo;                // (e, l, i), element fastest
  std::vector<double> compton;             // (i, j), incident energy fastest
  std::vector<double> interacting_weight;  // W_i, i = 1..n_in at [i - 1]

  QEL_API escape_tallies(int n_elements, const qel_escape_ratios_options &settings);
  double &fluo_at(int e, int l, int i) {
    return fluo[static_cast<std::size_t>(e - 1) +
                static_cast<std::size_t>(n_elements) *
                    (static_cast<std::size_t>(l - 1) + QEL_ESCAPE_RATIOS_N_LINES * static_cast<std::size_t>(i - 1))];
  }
  double &compton_at(int i, int j) {
    return compton[static_cast<std::size_t>(i - 1) + static_cast<std::size_t>(n_in) * static_cast<std::size_t>(j - 1)];
  }
  // Stores the tally of incident energy i, divided by its W. An energy at
  // which no photon interacted keeps ratios of 0.
  QEL_API void store(int i, const energy_tally &tally);
};

// Adds what one transported photon contributes: its weight to W when it
// interacted; and, when it would not interact again inside the crystal,
// its escaping Compton photon to the bin of its energy or its escaping
// fluorescence line (slots 1..109) to the absorbing element's table.
QEL_API void tally_escape(energy_tally &tally, const qel_photon &photon, const qelvox_aux::qel_input &input);

// The verbose percentage of the calculation as thread 0 sees its own
// share: the per-thread total is the whole photon count (64-bit) over the
// threads, rounded down to a multiple of 100.
class escape_progress {
 public:
  QEL_API escape_progress(std::int64_t n_input_energies, std::int64_t n_photons, int threads);
  // One more photon finished; the percentage (1..100) to report now, or 0
  // for none. At most one report per photon, never above 100, and none at
  // all when the share is too small to count in percent.
  QEL_API int advance();
  std::int64_t per_thread_total() const { return total_; }

 private:
  std::int64_t total_ = 0;
  std::int64_t count_ = 0;
  int next_ = 1;
};

// The path the calculation's photons take: the lean one of
// escape_transport.h wherever it fits the crystal, or the general
// transport always, which the lean one must agree with.
enum class escape_photon_path { lean_where_it_fits, general_transport };

// How a calculation is run; the defaults are those of
// qel_escape_ratios_calculation.
struct escape_run_choices {
  escape_photon_path path = escape_photon_path::lean_where_it_fits;
  // The normal of the crystal's faces; the beam runs along z.
  std::array<double, 3> crystal_normal{0.0, 0.0, 1.0};
};

// qel_escape_ratios_calculation_engine and qel_escape_ratios_calculation
// with the photon path, and the crystal's orientation, chosen.
QEL_API void escape_ratios_engine(qel_inputFPtr input, qel_hdf5FPtr tables, qel_escape_ratios **escape_ratios,
                                  char *input_string, qel_main_options options, qel_escape_ratios_options settings,
                                  escape_photon_path path);
QEL_API void escape_ratios_calculation(qel_input *input, qel_escape_ratios **escape_ratios, char *input_string,
                                       char *hdf5_file, qel_main_options options,
                                       qel_escape_ratios_options escape_ratios_options,
                                       const escape_run_choices &choices);

}  // namespace qelvox_detector

#endif
