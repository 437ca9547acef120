// Why the splice exists. libxrl's Kissel routines (CS_Photo_Partial and
// everything built from it: CS_Photo_Total, CS_Total_Kissel, the PL*/PM*
// vacancy routines) interpolate Kissel's subshell photoionisation tables,
// which for the light elements end far below the energies a spectrometer
// uses: the K shell's at about 0.4 keV for H, 8.7 keV for C, 16 keV for O,
// 55 keV for Si, 180 keV for Cr, the outer shells' often earlier. Past a
// table's last point the library extrapolates the shell with a slope that
// sends it to nothing within a few tens of per cent in energy, and reports
// an error only much further up. Left alone, a carbon or oxygen matrix
// turns transparent above some 10-20 keV.
//
// Inside a shell's table Kissel's value is kept: at the edges it is the
// better one. Beyond the end of the table the shell keeps the share of the
// library's total photoionisation (CS_Photo, a fit that holds over the
// whole range) it had at the end: the shares change slowly above the last
// edge, whereas the library's own values past the end are those of the
// extrapolation. CS_Photo_Total is the sum of the shells, so once every
// shell has been spliced it is CS_Photo.
//
// Where the two meet, Kissel's sum and CS_Photo differ by up to 6 % for H
// and He (about 1 % for the rest): a spliced shell starts at Kissel's level
// and moves over to its part of CS_Photo within a quarter in energy, so
// nothing jumps.
//
// The ends are found from the library itself, once per element: above the
// K edge, away from all edges, each shell's share of CS_Photo follows a
// smooth power of the energy inside its table, and past the end the
// extrapolated shell bends away by a few per cent for each per cent in
// energy.

#include "pht/photoionisation.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <mutex>

namespace pht::photoionisation {

namespace {

constexpr int max_Z = 94;
constexpr double infinite_keV = std::numeric_limits<double>::infinity();

// Above the K edge by this factor the shares are free of edge structure.
constexpr double scan_start_over_k_edge = 1.2;
// Below this the library's CS_Photo is not meant to be used.
constexpr double scan_start_min_keV = 0.1;
// The system works up to 200 keV; the scan goes a little beyond.
constexpr double scan_stop_keV = 210.0;
constexpr double scan_step = 1.01;
// A share falling by this much more within one step than it did in the
// step before marks the end (a kink in its log-log slope); inside the
// data the slopes change by well under 0.1 % per step.
constexpr double end_kink_per_step = 0.01;
// The bisection in the last step keeps the energies whose share stays
// within this of the slope it came in with.
constexpr double end_tolerance = 1e-3;
constexpr int bisection_steps = 30;
// Shells holding less than this of the photoionisation are not watched:
// their tables' ends move the total by less.
constexpr double watched_share = 1e-4;
// Energy factor over which a spliced shell moves from Kissel's level to
// its part of CS_Photo.
constexpr double blend_factor = 1.25;

double library_photo(int Z, double E_keV) {
  double value = 0.0;
  return failed([&](xrl_error **e) { return ::CS_Photo(Z, E_keV, e); }, value) ? 0.0 : value;
}

// Kissel's value for one shell; false where the library has none.
bool library_partial(int Z, int shell, double E_keV, double &value) {
  return !failed([&](xrl_error **e) { return ::CS_Photo_Partial(Z, shell, E_keV, e); }, value);
}

// Logarithm of a shell's share of CS_Photo; -infinity where it has none.
double log_share(int Z, int shell, double E_keV) {
  const double photo = library_photo(Z, E_keV);
  double value = 0.0;
  if (!(photo > 0.0) || !library_partial(Z, shell, E_keV, value) || !(value > 0.0))
    return -std::numeric_limits<double>::infinity();
  return std::log(value / photo);
}

// Where one shell's data end within [low, high], given its log share at
// low and the slope (per log energy) it came in with.
double end_within(int Z, int shell, double low, double high, double at_low, double slope) {
  for (int i = 0; i < bisection_steps; ++i) {
    const double middle = std::sqrt(low * high);
    const double expected = at_low + slope * std::log(middle / low);
    (log_share(Z, shell, middle) >= expected - end_tolerance ? low : high) = middle;
  }
  return low;
}

// Walks up in energy from above the K edge and records, for each watched
// shell, the first kink in its share.
kissel_end find_ends(int Z) {
  kissel_end ends{};
  ends.end_keV.fill(infinite_keV);
  ends.share_of_photo.fill(0.0);
  ends.photo_over_shares = 1.0;

  double start = scan_start_min_keV, k_edge = 0.0;
  if (!failed([&](xrl_error **e) { return ::EdgeEnergy(Z, K_SHELL, e); }, k_edge))
    start = std::max(start, scan_start_over_k_edge * k_edge);
  if (start * scan_step * scan_step >= scan_stop_keV) return ends;

  std::array<double, n_shells> before{}, current{}, slope{};
  std::array<bool, n_shells> watched{};
  for (int shell = 0; shell < n_shells; ++shell) {
    before[shell] = log_share(Z, shell, start);
    current[shell] = log_share(Z, shell, start * scan_step);
    watched[shell] = std::isfinite(before[shell]) && std::isfinite(current[shell]) &&
                     current[shell] >= std::log(watched_share);
  }
  const double log_step = std::log(scan_step);
  double E = start * scan_step;
  for (; E * scan_step < scan_stop_keV; E *= scan_step) {
    for (int shell = 0; shell < n_shells; ++shell) {
      if (!watched[shell] || std::isfinite(ends.end_keV[shell])) continue;
      slope[shell] = (current[shell] - before[shell]) / log_step;
      const double next = log_share(Z, shell, E * scan_step);
      if (next < current[shell] + slope[shell] * log_step - end_kink_per_step)
        ends.end_keV[shell] = end_within(Z, shell, E, E * scan_step, current[shell], slope[shell]);
      before[shell] = current[shell];
      current[shell] = next;
    }
  }
  // Each shell's share of CS_Photo where its data end (or at the top of
  // the scan), and what they add up to.
  double shares = 0.0;
  for (int shell = 0; shell < n_shells; ++shell) {
    const double at_keV = std::isfinite(ends.end_keV[shell]) ? ends.end_keV[shell] : E;
    const double photo = library_photo(Z, at_keV);
    double value = 0.0;
    if (photo > 0.0 && library_partial(Z, shell, at_keV, value)) ends.share_of_photo[shell] = value / photo;
    shares += ends.share_of_photo[shell];
  }
  if (shares > 0.0) ends.photo_over_shares = 1.0 / shares;
  for (int shell = 0; shell < n_shells; ++shell)
    ends.first_end_keV = std::min(ends.first_end_keV, ends.end_keV[shell]);
  return ends;
}

kissel_end no_ends() {
  kissel_end ends{};
  ends.end_keV.fill(infinite_keV);
  ends.photo_over_shares = 1.0;
  return ends;
}

}  // namespace

const kissel_end &end_of_kissel_data(int Z) {
  struct table {
    std::array<std::once_flag, max_Z + 1> found;
    std::array<kissel_end, max_Z + 1> ends;
  };
  static table ends_by_Z;
  const int z = std::clamp(Z, 0, max_Z);
  std::call_once(ends_by_Z.found[z], [&] { ends_by_Z.ends[z] = z >= 1 ? find_ends(z) : no_ends(); });
  return ends_by_Z.ends[z];
}

double partial(int Z, int shell, double E_keV) {
  double value = 0.0;
  if (Z < 1 || Z > max_Z || shell < 0 || shell >= n_shells)
    return library_partial(Z, shell, E_keV, value) ? value : 0.0;
  const kissel_end &ends = end_of_kissel_data(Z);
  const double end_keV = ends.end_keV[shell];
  if (!(E_keV > end_keV)) return library_partial(Z, shell, E_keV, value) ? value : 0.0;
  // Kissel's level at the end, moving over to the shell's part of CS_Photo.
  const double weight = std::max(0.0, 1.0 - std::log(E_keV / end_keV) / std::log(blend_factor));
  const double level = 1.0 + (ends.photo_over_shares - 1.0) * (1.0 - weight);
  return ends.share_of_photo[shell] * library_photo(Z, E_keV) * level;
}

double total(int Z, double E_keV) {
  double value = 0.0;
  const bool inside = Z < 1 || Z > max_Z || !(E_keV > end_of_kissel_data(Z).first_end_keV);
  if (inside) {
    // Past Kissel's range with no end found (heavy elements far above
    // 200 keV) the library's total stands in.
    if (failed([&](xrl_error **e) { return ::CS_Photo_Total(Z, E_keV, e); }, value)) return library_photo(Z, E_keV);
    return value;
  }
  for (int shell = 0; shell < n_shells; ++shell) value += partial(Z, shell, E_keV);
  return value;
}

}  // namespace pht::photoionisation
