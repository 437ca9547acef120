// The cross sections a run asks for at every interaction, tabulated once
// per run for the run's elements and read by all its threads. The atomic-
// data library's own look-ups are the run's main cost when they are made
// per interaction; a table lookup is one logarithm, a short search and one
// exponential per value.
//
// Each element has one energy grid from 0.9 keV to the run's highest
// energy: points evenly spaced in log E, with every absorption edge of
// the element in the range added twice, once with the values just below
// the edge and once with the values at it, so that a jump is exact. In
// between, values are interpolated linearly in log E and log sigma; cells
// are halved where the library's curve bends too sharply for that (its
// own tables have kinks in log-log between their points).
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "physics_db/tables.h"
#include "qel_export.h"

namespace qelvox_main {

// The values tabulated per energy point.
enum cross_section_column : int {
  column_total = 0,           // CS_Total_Kissel
  column_photo_total = 1,     // CS_Photo_Total
  column_photo_shell = 2,     // CS_Photo_Partial, shells K..M5 at 2..10
  column_compton = 11,        // CS_Compt
  column_vacancy_shell = 12,  // vacancy cross sections of the run's cascade kind, shells K..M5 at 12..20
  n_cross_section_columns = 21,
};
inline constexpr int n_tabulated_shells = 9;  // K, L1..L3, M1..M5
// The rates a vacancy's decay draws from, kept per element with the
// tables: radiative rates of the lines -1..-383, Auger rates 0..745 and
// Coster-Kronig transition probabilities 0..31.
inline constexpr int n_tabulated_lines = 383;
inline constexpr int n_tabulated_auger = 746;
inline constexpr int n_tabulated_coster_kronig = 32;

class cross_section_tables {
 public:
  // Evenly spaced points per decade of energy, before the halving.
  static constexpr int points_per_decade = 200;

  cross_section_tables() = default;
  // For the elements Zs (1..94; others are left out), 0.9 keV to
  // highest_energy keV, the vacancy columns of cascade_kind (1..4; 0
  // leaves them out, and the vacancy look-ups then ask the library). The
  // elements are filled on up to n_threads threads.
  QEL_API cross_section_tables(std::span<const int> Zs, double highest_energy, int cascade_kind, int n_threads = 1);

  int cascade_kind() const { return cascade_kind_; }
  // Different for every set made in the process, also for one made where
  // a released one stood: what a per-thread memo of look-ups is keyed by.
  std::uint64_t serial() const { return serial_; }
  // Whether these tables are the ones the constructor makes of the
  // arguments.
  QEL_API bool made_for(std::span<const int> Zs, double highest_energy, int cascade_kind) const;
  double lowest_energy() const { return lowest_energy_; }
  double highest_energy() const { return highest_energy_; }

  // Where energy E falls in element Z's table: nullptr when Z has no table
  // or E lies outside it (the caller then asks the library).
  struct cursor {
    const double *below = nullptr;  // the log values at the cell's lower point
    const double *above = nullptr;  // and at its upper point
    double t = 0.0;                 // position in the cell, 0..1 in log E
    double value(int column) const {
      const double log_value = below[column] + t * (above[column] - below[column]);
      // A zero (log_of_zero at both ends) and anything else that exp takes
      // to 0: exp's underflow path is many times dearer than its usual one.
      return log_value < exp_underflow ? 0.0 : std::exp(log_value);
    }
    // Below this, exp gives exactly 0 (its smallest subnormal is e^-744.4).
    static constexpr double exp_underflow = -746.0;
  };
  QEL_API bool locate(int Z, double E, cursor &at) const;

  // One value, or a negative number when E or Z is not covered.
  double lookup(int Z, double E, int column) const {
    cursor at;
    return locate(Z, E, at) ? at.value(column) : -1.0;
  }

  // The library's rate for element Z, or a negative number when Z has no
  // table or the code is beyond it.
  double radiative_rate(int Z, int line) const { return rate(Z, -line, 0, n_tabulated_lines + 1); }
  double auger_rate(int Z, int code) const { return rate(Z, code, auger_offset, n_tabulated_auger); }
  double coster_kronig_probability(int Z, int transition) const {
    return rate(Z, transition, coster_kronig_offset, n_tabulated_coster_kronig);
  }
  // For a vacancy in shell 0..3 (K, L1..L3) of element Z: the first Auger
  // transition of auger_vacancy_codes[shell] at which the running sum of
  // the rates, added in code order, exceeds u; -1 when none does, -2 when
  // Z has no table.
  QEL_API int auger_draw(int Z, int shell, double u) const;
  // For a vacancy in shell 0..8 (K, L1..M5) of element Z: the slot of the
  // first line of transport_shell_lines[shell] at which the running sum of
  // the radiative rates, added in slot order, exceeds u; 0 when none does,
  // -1 when Z has no table.
  QEL_API int line_draw(int Z, int shell, double u) const;

  // The energy points of element Z's table (with each edge twice), for
  // tests; empty without a table.
  QEL_API std::vector<double> energies(int Z) const;

 private:
  struct element_table {
    double log_first = 0.0;          // log of the first regular point
    std::vector<double> log_energy;  // ascending; an edge appears twice
    std::vector<double> log_value;   // n_cross_section_columns per point
    std::vector<int> coarse_start;   // per regular step: the last point at or below its start
    std::vector<double> rates;       // radiative (at 1..383), Auger, Coster-Kronig
    std::vector<double> auger_sums;  // per Auger code: the running sum of the rates of its shell's codes
    std::vector<double> line_sums;   // per slot: the running sum of the radiative rates of its shell's lines
  };
  static constexpr int auger_offset = n_tabulated_lines + 1;
  static constexpr int coster_kronig_offset = auger_offset + n_tabulated_auger;
  static constexpr int n_rates = coster_kronig_offset + n_tabulated_coster_kronig;
  double rate(int Z, int code, int offset, int n) const {
    if (Z < 1 || Z > qelvox_aux::max_atomic_number || index_[Z] == 0 || code < 0 || code >= n) return -1.0;
    return elements_[index_[Z] - 1].rates[offset + code];
  }
  void fill(element_table &table, int Z) const;

  int cascade_kind_ = 0;
  std::uint64_t serial_ = 0;
  // Below the transport's 1 keV: forced detection scores Compton photons
  // scattered from just above it towards the detector.
  double lowest_energy_ = 0.9;
  double highest_energy_ = 0.0;
  double log_step_ = 0.0;
  std::array<int, qelvox_aux::max_atomic_number + 1> index_{};  // 0: no table, else position + 1
  std::vector<element_table> elements_;
};

// The tables of the arguments, as the constructor makes them, shared
// read-only. The last few sets made are kept for the next calls, so that
// runs one after another on the same elements (batches of one input, a
// graphical program's repeated runs) tabulate once.
QEL_API std::shared_ptr<const cross_section_tables> shared_cross_section_tables(std::span<const int> Zs,
                                                                                double highest_energy, int cascade_kind,
                                                                                int n_threads);

}  // namespace qelvox_main
