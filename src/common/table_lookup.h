#ifndef QELVOX_ENGINE_TABLE_LOOKUP_H
#define QELVOX_ENGINE_TABLE_LOOKUP_H

// Fast positions on the physics tables' (nearly) uniform grids, used by
// the scattering and absorption routines many times per photon.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <span>
#include <vector>

namespace qelvox_main {

// The result of findpos(a, x) without a start (the lower index i of the
// interval a(i) < x <= a(i+1), 1 for x at or below a(2), -1 above a(n)),
// found from the position x would have on a uniform grid and corrected by
// a short local scan, so any ascending table gives findpos's answer.
inline int findpos_near_uniform(std::span<const double> a, double x) {
  const int n = static_cast<int>(a.size());
  if (n < 2) return -1;
  if (std::fabs(x - a[0]) < 1e-10) return 1;
  if (!(x <= a[n - 1])) return -1;  // above the table, or NaN
  const double span = a[n - 1] - a[0];
  double guess = span > 0.0 ? (x - a[0]) / span * (n - 1) : 0.0;
  int i = guess < 1.0 ? 1 : (guess >= n - 1 ? n - 1 : static_cast<int>(guess) + 1);
  // 1-based a(i) is a[i - 1].
  while (i > 1 && a[i - 1] >= x) --i;
  while (a[i] < x) ++i;
  return i;
}

// Position p on a uniform grid that starts at 0, trunc(x / step) + 1,
// kept inside the table so that grid(p + 1) exists: a deviate of 0 or a
// momentum exactly at the grid's end uses the last interval.
inline int uniform_grid_position(std::span<const double> grid, double x) {
  const int last_interval = static_cast<int>(grid.size()) - 1;
  const double r = x / (grid[1] - grid[0]);
  if (!(r >= 0.0)) return 1;
  if (r >= last_interval) return last_interval;
  return static_cast<int>(r) + 1;
}

// Search starts of an ascending log-energy axis (an edge's point may
// appear twice) on a regular grid of n_regular steps from log_first: for
// step k the last point at or below log_first + k log_step, so that a
// lookup needs only a short forward scan from its step's start.
inline std::vector<int> regular_step_starts(std::span<const double> log_energy, double log_first, double log_step,
                                            int n_regular) {
  std::vector<int> starts(static_cast<std::size_t>(n_regular > 0 ? n_regular : 0));
  std::size_t p = 0;
  for (int k = 0; k < n_regular; ++k) {
    const double log_start = log_first + k * log_step;
    while (p + 1 < log_energy.size() && log_energy[p + 1] <= log_start) ++p;
    starts[static_cast<std::size_t>(k)] = static_cast<int>(p);
  }
  return starts;
}

// The cell i of log_E on such an axis: log_energy[i] <= log_E <
// log_energy[i + 1], the last cell for the last point. log_E must lie
// within the axis and the axis hold at least two points.
inline std::size_t log_grid_cell(std::span<const double> log_energy, std::span<const int> starts, double log_first,
                                 double log_step, double log_E) {
  const std::size_t n = log_energy.size();
  const double step = (log_E - log_first) / log_step;
  const auto coarse = std::min(static_cast<std::size_t>(std::max(step, 0.0)), starts.size() - 1);
  std::size_t i = static_cast<std::size_t>(starts[coarse]);
  while (i + 1 < n && log_energy[i + 1] <= log_E) ++i;
  if (i + 1 == n) i = n - 2;  // E is the last point: the last cell's end
  return i;
}

}  // namespace qelvox_main

#endif
