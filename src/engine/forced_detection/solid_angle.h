#ifndef QELVOX_ENGINE_SOLID_ANGLE_H
#define QELVOX_ENGINE_SOLID_ANGLE_H

// The engine's side of the detector's solid-angle grid: the axes laid out
// from where the beam is absorbed, the Monte Carlo estimate of one grid
// point, the parallel grid calculation and the lookup that forced
// detection makes at every interaction.
//
// A point is given by its distance r (cm) from the centre of the detector
// window and its elevation theta (rad) above the detector plane; a point
// behind that plane is taken as its mirror image. In the frame of the
// single-point estimate the detector is the disc of radius Rd in the plane
// z = 0 and the point is (0, r cos theta, r sin theta); a collimator's
// opening is the disc of radius Rc in the plane z = H.

#include <gsl/gsl_rng.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <span>
#include <vector>

#include "common/turn_fraction.h"
#include "common/vec3.h"
#include "engine/input/engine_input.h"
#include "qel_export.h"
#include "qel_solid_angle.h"

namespace qelvox_solid_angle {

using qelvox_aux::qel_input;
using qelvox_aux::vec3;

inline constexpr int grid_dims_r_n = 1000;
inline constexpr int grid_dims_theta_n = 1000;

// Fractions of the absorbed beam that bound the region the grid covers,
// in the single precision the grid uses.
inline constexpr double depth_fraction_low = static_cast<double>(1e-5f);
inline constexpr double depth_fraction_high = static_cast<double>(0.99999f);
// Lowest energy for which the depths are laid out: below it nothing is
// simulated, and the tables give no attenuation.
inline constexpr double lowest_grid_energy = 1.0;

// One layer as the depth calculation sees it.
struct depth_layer {
  double mu_rho = 0.0;     // linear attenuation coefficient, 1/cm
  double thickness = 0.0;  // along the beam, cm
};

// The depth z (along the beam, from the front of the first layer) above
// which the fraction f of the beam that the stack absorbs is absorbed.
// A stack that absorbs nothing gives the same fraction of its thickness.
QEL_API double absorption_depth(std::span<const depth_layer> layers, double f);

// The beam energies that bound the excitation: the lowest and highest of
// the discrete energies and of the continuous ones (which need two points
// to form an interval), never below lowest_grid_energy. False when the
// excitation has no energy.
QEL_API bool energy_bounds(std::span<const double> discrete, std::span<const double> continuous, double &e_low,
                           double &e_high);
QEL_API bool excitation_energy_bounds(const qel_input &input, double &e_low, double &e_high);

// Both axes of the built-in grid; false when the input gives no finite,
// positive extent (no excitation, an unusable geometry).
struct grid_axes {
  std::vector<double> r_vals;
  std::vector<double> theta_vals;
};
QEL_API bool qel_grid_axes(const qel_input &input, int r_n, int theta_n, grid_axes &axes);

// The detector and collimator as the single-point estimate sees them.
struct detector_view {
  bool collimator_present = false;
  double detector_radius = 0.0;    // Rd, cm
  double collimator_radius = 0.0;  // Rc, cm
  double collimator_height = 0.0;  // H, cm
};
QEL_API detector_view view_of(const qel_input &input);

// Solid angle (sr) of the detector, seen through its collimator, from the
// point (r, theta), estimated from n_hits random directions.
QEL_API double single_solid_angle(const detector_view &view, double r, double theta, gsl_rng *rng, int n_hits);
// Solid angle of the cone the estimate draws its directions from (0 when
// the collimator hides the detector): the estimate's largest value.
QEL_API double sampling_cone_solid_angle(const detector_view &view, double r, double theta);
// The same with hits_per_single directions.
QEL_API double qel_single_solid_angle_calculation(const qel_input &input, double r, double theta, gsl_rng *rng);

// The grid computed on one thread per seed, with the progress lines when
// verbose. values has r_n x theta_n entries, the distance index fastest.
QEL_API void compute_grid(const qel_input &input, const grid_axes &axes, std::span<const std::uint32_t> seeds,
                          int n_hits, bool verbose, std::vector<double> &values);

// Distance and elevation of a laboratory point as the grid sees them.
QEL_API void grid_coordinates(const qel_input &input, const vec3 &point, double &r, double &theta);

// The lookup below in two steps, so that the grid's values can come from
// memory while the caller works on: where a point lies on the grid, which
// draws nothing and asks for the cell's values, then the value there.
struct solid_angle_cell {
  double r = 0.0;      // cm
  double theta = 0.0;  // rad
  int p = 0, q = 0;    // the cell's lower corner, 1-based; below 1: beyond the grid
  bool below = false;  // under the grid's lowest elevation
};
QEL_API solid_angle_cell locate_on_grid(const ::qel_solid_angle &grid, const qel_input &input, const vec3 &point);
// The grid points per unit of each axis as on a uniform axis, made once
// for many lookups: they only guess a point's cell, which a short scan of
// the axis then settles, so the cell is the same whatever they are.
struct grid_steps {
  const ::qel_solid_angle *of = nullptr;  // the grid they were made for
  double r_per_cm = 0.0;
  double theta_per_rad = 0.0;
  grid_steps() = default;
  QEL_API explicit grid_steps(const ::qel_solid_angle &grid);
};
QEL_API solid_angle_cell locate_on_grid(const ::qel_solid_angle &grid, const grid_steps &steps, const qel_input &input,
                                        const vec3 &point);
// As qel_get_solid_angle at the located point.
QEL_API int solid_angle_in_cell(const ::qel_solid_angle &grid, const qel_input &input, const solid_angle_cell &cell,
                                double &solid_angle, gsl_rng *rng);

// Solid angle of the detector at a laboratory point from the grid: 1 when
// the point lay beyond the grid and was estimated directly with the
// caller's generator, else 0 (a point below the lowest elevation gets 0).
QEL_API int qel_get_solid_angle(const ::qel_solid_angle &grid, const qel_input &input, double &solid_angle,
                                gsl_rng *rng, const vec3 &point);

// Runs the plug-in entry qel_solid_angle_calculation_cl of the module at
// module_path: 1 when it left a complete grid in the slot, keyed by the
// given text; 0 after a message otherwise, with the slot as it was and
// the text still the caller's.
QEL_API int qel_solid_angle_calculation_plugin(const char *module_path, qel_inputFPtr input,
                                               ::qel_solid_angle **solid_angle, char *input_string,
                                               qel_main_options options);

}  // namespace qelvox_solid_angle

#endif
