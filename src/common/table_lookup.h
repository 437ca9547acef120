#ifndef QELVOX_ENGINE_TABLE_LOOKUP_H
#define QELVOX_ENGINE_TABLE_LOOKUP_H

// Fast positions on the physics tables' (nearly) uniform grids, used by
// the scattering and absorption routines many times per photon.

#include <cmath>
#include <span>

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

}  // namespace qelvox_main

#endif
