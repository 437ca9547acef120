#ifndef QELVOX_ENGINE_NUMERIC_H
#define QELVOX_ENGINE_NUMERIC_H

// Numeric helpers of the engine: Compton kinematics between momentum
// transfer and energy, the trapezoid sampler of piecewise-linear spectra,
// interval search and interpolation on tabulated grids. Geometry is in
// geometry.h. Tables a(1..n) are passed as spans (a(1) is the span's first
// value); positions returned are 1-based, -1 when none is found.

#include <array>
#include <span>

#include <gsl/gsl_rng.h>

#include "common/column_major.h"
#include "qel_export.h"

namespace qelvox_aux {

// Electron rest energy in keV, twice: the single-precision value the
// Compton kinematics (momentum transfer, energy from momentum, the change
// of the polarisation plane) use, and the full double-precision value the
// azimuth parameter of polarised Compton scattering uses. They differ in
// the seventh digit; each stays where its results were checked.
inline constexpr double electron_rest_energy_kev_single = static_cast<double>(510.9989f);
inline constexpr double electron_rest_energy_kev_double = 510.9988947017501;

// Projection of the electron momentum (atomic units) for a photon of
// energy E scattered by theta to E' (keV, rad).
QEL_API double qel_get_q_from_energy(double energy, double energy_scattered, double theta);
// The scattered energy E' for which qel_get_q_from_energy gives q; 0 when
// none exists or theta is 0. Inconsistent roots end the process.
QEL_API double qel_get_energy_from_q(double energy, double q, double theta);
// Largest momentum projection with which the photon can still ionise the
// shell; 0 when E is below the edge.
QEL_API double qel_get_qimax(double energy, int Z, int shell, double theta);

// One trapezoid of a piecewise-linear density.
struct qel_ran_trap_workspace {
  double denom = 0.0;  // area under the line between x1 and x2
  double m = 0.0;      // slope
  double x1 = 0.0;
  double x2 = 0.0;
  double y1 = 0.0;
  double y2 = 0.0;
};

// 1 when filled, 0 (and a message) when x1 >= x2.
QEL_API int qel_ran_trap_workspace_init(double x1, double x2, double y1, double y2, qel_ran_trap_workspace &ws);
// x in [x1, x2] drawn with density proportional to the line through
// (x1, y1) and (x2, y2), one uniform deviate from the caller's generator.
QEL_API double qel_ran_trap(const gsl_rng *rng, const qel_ran_trap_workspace &ws);
// The same for a given deviate u in [0, 1], exposed for testing the ends.
QEL_API double qel_ran_trap_inverse(const qel_ran_trap_workspace &ws, double u);

// New array (1..n) holding 0, 1, ..., n-1; n < 1 ends the process.
QEL_API Array1D<double> qel_dindgen(int n);

// Lower index i of the interval a(i) < x <= a(i+1) of an ascending table;
// without a start, x within 1e-10 of a(1) or below it gives 1; -1 when x
// is above the table or start lies beyond it.
QEL_API int findpos(std::span<const double> a, double x);
QEL_API int findpos(std::span<const double> a, double x, int start);
// findpos without a start on an ascending table, searched from where x
// would sit on a uniform grid between the table's ends.
QEL_API int findpos_fast(std::span<const double> a, double x);

// y_a + (y_b - y_a)·(x - x_a)/(x_b - x_a), for a = (x_a, y_a), b = (x_b, y_b).
inline double interpolate_simple(const std::array<double, 2> &a, const std::array<double, 2> &b, double x) {
  return a[1] + (b[1] - a[1]) * (x - a[0]) / (b[0] - a[0]);
}

// T(1..m, 1..n) interpolated at (x1, x2) on the axes a1(1..m), a2(1..n).
// With pos_1 and pos_2 both 0 the cell is searched and handed back,
// otherwise it is used as given. Mismatched extents or a value beyond an
// axis end the process.
QEL_API double bilinear_interpolation(const Array2D<double> &table, std::span<const double> a1,
                                      std::span<const double> a2, double x1, double x2, int &pos_1, int &pos_2);
QEL_API double trilinear_interpolation(const Array3D<double> &table, std::span<const double> a1,
                                       std::span<const double> a2, std::span<const double> a3, double x1, double x2,
                                       double x3);

}  // namespace qelvox_aux

#endif
