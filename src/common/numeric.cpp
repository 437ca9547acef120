// Numeric helpers of the engine: Compton kinematics, trapezoid sampling,
// interval search and interpolation.

#include "common/numeric.h"

#include <gsl/gsl_poly.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "common/fatal.h"
#include "common/table_lookup.h"
#include "qel_pht.h"

namespace qelvox_aux {

using qelvox_main::fatal;
using qelvox_main::format;

namespace {

// Thresholds of the kinematics, held in single precision.
constexpr double cos_zero_tolerance = static_cast<double>(1e-8f);
// Below this |q| the quadratic is skipped and the energy at q = 0 is returned directly.
constexpr double q_zero_tolerance = static_cast<double>(1e-4f);
constexpr double root_tolerance = static_cast<double>(1e-10f);
// 137 converts to atomic units of momentum; 18769 = 137².
constexpr double au_factor = 137.0;
constexpr double au_factor_squared = 18769.0;

}  // namespace

// The numerator equals energy_scattered * d - energy with d = 1 + energy * (1 - c) / rest energy,
// so the result is zero at energy / d, positive above it and negative below. Theta is in radians.
// Equal energies at theta = 0 make the denominator zero.
double qel_get_q_from_energy(double energy, double energy_scattered, double theta) {
  const double c = std::cos(theta);
  const double numerator =
      energy_scattered - energy + energy * energy_scattered * (1.0 - c) / electron_rest_energy_kev_single;
  const double denominator =
      std::sqrt(energy * energy + energy_scattered * energy_scattered - 2.0 * energy * energy_scattered * c);
  return au_factor * numerator / denominator;
}

// Inverts qel_get_q_from_energy at fixed energy and angle. Squaring that relation gives a
// quadratic in the scattered energy, whose roots belong to +q and -q, so the sign of q has to pick
// one afterwards. Returns 0 in the forward direction and when no real root exists.
double qel_get_energy_from_q(double energy, double q, double theta) {
  const double c = std::cos(theta);
  if (std::fabs(c - 1.0) < cos_zero_tolerance) return 0.0;
  const double d = 1.0 + energy * (1.0 - c) / electron_rest_energy_kev_single;
  if (std::fabs(q) < q_zero_tolerance) return energy / d;

  // Coefficients of q² * (E² + x² - 2Exc) = 18769 * (x * d - E)², collected in powers of the
  // scattered energy x.
  const double a = au_factor_squared * d * d - q * q;
  const double b = 2.0 * q * q * energy * c - 2.0 * au_factor_squared * energy * d;
  const double cc = au_factor_squared * energy * energy - q * q * energy * energy;
  double x0 = 0.0, x1 = 0.0;
  const int n_roots = gsl_poly_solve_quadratic(a, b, cc, &x0, &x1);
  if (n_roots == 0) return 0.0;
  // With a = 0 the equation is linear and GSL fills only x0. Left at 0, x1 would give q1 = -137
  // and be returned as a false match for a negative q.
  if (n_roots == 1) x1 = x0;

  const double q0 = qel_get_q_from_energy(energy, x0, theta);
  const double q1 = qel_get_q_from_energy(energy, x1, theta);
  // Squaring lost the sign of q, so each root is put back into the forward formula and the one
  // whose q has the requested sign is taken.
  if (q * q0 > 0.0) return x0;
  if (q * q1 > 0.0) return x1;
  // For nearly coincident roots the signs of q0 and q1 may be mere rounding, and either root
  // serves.
  if (std::fabs(x0 - x1) < root_tolerance || std::fabs(q0 - q1) < root_tolerance) return x0;

  fatal({"Error in qel_get_energy_from_q:", "Invalid values for Q1 and Q2", format("Q1:%14.5e", q0),
         format("Q2:%14.5e", q1), format("E1:%14.5f", x0), format("E2:%14.5f", x1), format("Q:%14.5e", q),
         format("init_energy:%14.5f", energy), format("theta:%14.5f", theta)});
}

// The value of qel_get_q_from_energy at a scattered energy of energy - edge, the highest left once
// the shell's edge energy is paid. At energy == edge this gives -137; below the edge the function
// returns 0.
double qel_get_qimax(double energy, int Z, int shell, double theta) {
  const double edge = pht::EdgeEnergy(Z, shell);
  if (edge > energy) return 0.0;
  const double c = std::cos(theta);
  const double remaining = energy - edge;
  const double numerator = energy * remaining * (1.0 - c) / electron_rest_energy_kev_single - edge;
  const double denominator = std::sqrt(energy * energy + remaining * remaining - 2.0 * energy * remaining * c);
  return au_factor * numerator / denominator;
}

// Prepares sampling from a density that runs linearly from y1 at x1 to y2 at x2. On failure ws is
// left unwritten, so the result must be checked before drawing.
int qel_ran_trap_workspace_init(double x1, double x2, double y1, double y2, qel_ran_trap_workspace &ws) {
  if (x1 >= x2) {
    std::fprintf(stderr, "Error in qel_trap_dist_workspace_init: x1 >= x2\n");
    return 0;
  }
  ws.x1 = x1;
  ws.x2 = x2;
  ws.y1 = y1;
  ws.y2 = y2;
  ws.m = (y2 - y1) / (x2 - x1);
  // Integral of the line over the interval, which normalises the density: x from 0 to 2 and y from
  // 1 to 3 give m = 1 and denom = 2 * 1 + 4 / 2 = 4.
  ws.denom = (x2 - x1) * (y1 - x1 * ws.m) + ws.m * (x2 * x2 - x1 * x1) / 2.0;
  return 1;
}

// The area under the line from x1 to x1 + d is y1·d + m·d²/2; the root in
// d of "area = u·denom" is taken in the form that does not cancel,
// 2A / (y1 + sqrt(y1² + 2mA)), which also holds for m = 0 and for u = 0,
// where the textbook root in x loses the interval for wide offsets x1.
double qel_ran_trap_inverse(const qel_ran_trap_workspace &ws, double u) {
  const double width = ws.x2 - ws.x1;
  const double area = u * ws.denom;
  double offset = 0.0;
  if (area > 0.0) {
    // At u = 1 this equals y2², so with y2 = 0 rounding could push it below zero and make the
    // square root NaN. For the line from (0, 1) to (2, 3), u = 0.5 gives area 2, discriminant 5
    // and offset 4 / (1 + 2.236) = 1.236.
    const double discriminant = std::max(ws.y1 * ws.y1 + 2.0 * ws.m * area, 0.0);
    const double denominator = ws.y1 + std::sqrt(discriminant);
    offset = denominator > 0.0 ? 2.0 * area / denominator : width;
  }
  if (!std::isfinite(offset)) {
    fatal({"Error in qel_ran_trap:", "roots are not within interval"});
  }
  // Rounding may carry the offset slightly past the width; the clamp keeps the sample inside [x1,
  // x2].
  return ws.x1 + std::clamp(offset, 0.0, width);
}

// Uses exactly one uniform deviate per sample.
double qel_ran_trap(const gsl_rng *rng, const qel_ran_trap_workspace &ws) {
  return qel_ran_trap_inverse(ws, gsl_rng_uniform(rng));
}

// Holds 0 to n - 1 at the 1-based indices 1 to n, so values(1) is 0.
Array1D<double> qel_dindgen(int n) {
  if (n < 1) {
    fatal({"qel_dindgen expects a strict positive integer"});
  }
  Array1D<double> values({n});
  for (int i = 1; i <= n; ++i) values(i) = i - 1;
  return values;
}

namespace {
constexpr double first_entry_tolerance = 1e-10;

// First 1-based i >= start with a(i) >= x (a NaN entry never qualifies),
// returned as i - 1; -1 when there is none.
int scan_from(std::span<const double> a, double x, std::size_t start) {
  for (std::size_t i = start; i <= a.size(); ++i) {
    if (a[i - 1] >= x) return static_cast<int>(i) - 1;
  }
  return -1;
}
}  // namespace

// For ascending a, returns the 1-based position p with a(p) < x <= a(p + 1), or -1 above the last
// entry. In {1, 2, 4}, x = 3 gives 2 and x = 2 gives 1. The scan starts at the second entry, so an
// x below the first also gives 1.
int findpos(std::span<const double> a, double x) {
  if (a.empty()) return -1;
  if (std::fabs(x - a[0]) < first_entry_tolerance) return 1;
  return scan_from(a, x, 2);
}

// Unlike the search without start, this one can return 0: with start 1, when x is at or below the
// first entry. It also has no tolerance there.
int findpos(std::span<const double> a, double x, int start) {
  if (start < 1) start = 1;
  return scan_from(a, x, static_cast<std::size_t>(start));
}

int findpos_fast(std::span<const double> a, double x) {
  // A single entry has no interval, yet findpos answers 1 at it.
  if (a.size() < 2) return findpos(a, x);
  return qelvox_main::findpos_near_uniform(a, x);
}

namespace {

[[noreturn]] void report_bad_position(int which, int pos, double a_first, double x1, double x2) {
  fatal({format("Invalid result for findpos bilinear interpolation -> pos_%d: %5d", which, pos),
         format("array1D_%d(1): %14.6e", which, a_first), format("x_1: %14.6e", x1), format("x_2: %14.6e", x2),
         format("pos_%d: %4d", which, pos)});
}

// The cell (p, r) of the column-major m-row table at v.
double bilinear_cell(const double *v, long m, std::span<const double> a1, std::span<const double> a2, double x1,
                     double x2, int p, int r) {
  // Positions are 1-based and spans 0-based, so p - 1 and p index the cell's two edges; p + 1 and
  // r + 1 must exist in the axes.
  const double A = a1[p - 1], A2 = a1[p], B = a2[r - 1], B2 = a2[r];
  const double D = (A2 - A) * (B2 - B);
  auto T = [&](int i, int j) { return v[(i - 1) + m * (j - 1)]; };
  // Each corner is weighted by the distances to the opposite edges. Outside the cell a weight
  // turns negative and the result is extrapolated.
  return ((A2 - x1) * (B2 - x2) * T(p, r) + (x1 - A) * (B2 - x2) * T(p + 1, r) + (A2 - x1) * (x2 - B) * T(p, r + 1) +
          (x1 - A) * (x2 - B) * T(p + 1, r + 1)) /
         D;
}

}  // namespace

double bilinear_interpolation(const Array2D<double> &table, std::span<const double> a1, std::span<const double> a2,
                              double x1, double x2, int &pos_1, int &pos_2) {
  if (table.extent(0) != static_cast<long>(a1.size()) || table.extent(1) != static_cast<long>(a2.size())) {
    fatal({"Array dimensions mismatch in bilinear interpolation", format("SIZE(array2D,DIM=1)%5ld", table.extent(0)),
           format("SIZE(array1D_1)%5zu", a1.size()), format("SIZE(array2D,DIM=2)%5ld", table.extent(1)),
           format("SIZE(array1D_2)%5zu", a2.size())});
  }
  // Both positions 0 request a search, whose results go back to the caller and can be passed in
  // again for the same point and axes. If only one is 0, the process ends.
  if (pos_1 == 0 && pos_2 == 0) {
    pos_1 = findpos(a1, x1);
    if (pos_1 < 1) report_bad_position(1, pos_1, a1.empty() ? 0.0 : a1[0], x1, x2);
    pos_2 = findpos(a2, x2);
    if (pos_2 < 1) report_bad_position(2, pos_2, a2.empty() ? 0.0 : a2[0], x1, x2);
  } else {
    if (pos_1 < 1) report_bad_position(1, pos_1, a1.empty() ? 0.0 : a1[0], x1, x2);
    if (pos_2 < 1) report_bad_position(2, pos_2, a2.empty() ? 0.0 : a2[0], x1, x2);
  }
  return bilinear_cell(table.data(), table.extent(0), a1, a2, x1, x2, pos_1, pos_2);
}

double trilinear_interpolation(const Array3D<double> &table, std::span<const double> a1, std::span<const double> a2,
                               std::span<const double> a3, double x1, double x2, double x3) {
  if (table.extent(0) != static_cast<long>(a1.size()) || table.extent(1) != static_cast<long>(a2.size()) ||
      table.extent(2) != static_cast<long>(a3.size())) {
    fatal({"Array dimensions mismatch in trilinear interpolation", format("SIZE(array3D,DIM=1)%5ld", table.extent(0)),
           format("SIZE(array1D_1)%5zu", a1.size()), format("SIZE(array3D,DIM=2)%5ld", table.extent(1)),
           format("SIZE(array1D_2)%5zu", a2.size()), format("SIZE(array3D,DIM=3)%5ld", table.extent(2)),
           format("SIZE(array1D_3)%5zu", a3.size())});
  }
  const int pos_3 = findpos(a3, x3);
  if (pos_3 < 1) {
    fatal({format("Invalid result for findpos trilinear interpolation -> pos_3: %5d", pos_3)});
  }
  const int pos_1 = findpos(a1, x1);
  const int pos_2 = findpos(a2, x2);
  if (pos_1 < 1) report_bad_position(1, pos_1, a1.empty() ? 0.0 : a1[0], x1, x2);
  if (pos_2 < 1) report_bad_position(2, pos_2, a2.empty() ? 0.0 : a2[0], x1, x2);
  // The third index runs slowest, so each of its values owns a contiguous plane: for 3 by 4
  // entries, plane k = 2 starts at offset 12.
  const long plane = table.extent(0) * table.extent(1);
  auto in_plane = [&](int k) {
    return bilinear_cell(table.data() + plane * (k - 1), table.extent(0), a1, a2, x1, x2, pos_1, pos_2);
  };
  // The cell in the first two axes is the same in both planes, so one pair of searches serves both
  // bilinear results.
  const double lower = in_plane(pos_3);
  const double upper = in_plane(pos_3 + 1);
  return interpolate_simple({a3[pos_3 - 1], lower}, {a3[pos_3], upper}, x3);
}

}  // namespace qelvox_aux
