// The detector's solid-angle grid: axes, single-point Monte Carlo estimate,
// the parallel calculation with its progress lines, the lookup of forced
// detection, and the dispatcher that tries the OpenCL plug-in first.

#include "engine/forced_detection/solid_angle.h"

#include <gmodule.h>
#include <libxml/xmlmemory.h>
#include <omp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <numbers>

#include "common/mt19937_block.h"
#include "common/random_stream.h"
#include "qel_pht.h"
#include "qel_random.h"
#include "qel_registry_win.h"

extern "C" {
QEL_API int32_t hits_per_single = 5000;
}

namespace qelvox_solid_angle {

using qelvox_aux::operator-;

namespace {

constexpr double two_pi = 2.0 * std::numbers::pi;
// The elevation axis runs from 1e-5 to pi/2.
constexpr double lowest_elevation = 1e-5;
constexpr double elevation_span = 1.5707863267948965;
// A collimator this close to the detector's radius is a straight tube.
constexpr double straight_tolerance = 1e-6;

double layer_mu(const qelvox_aux::qel_layer &layer, double energy) {
  double mu = 0.0;
  for (int i = 1; i <= layer.n_elements; ++i) mu += pht::CS_Total_Kissel(layer.Z(i), energy) * layer.weight(i);
  return mu;
}

// Depth (lab z) of fraction f absorbed at energy E in the engine's sample.
double engine_depth(const qel_input &input, double f, double energy) {
  const auto &composition = input.composition;
  std::vector<depth_layer> layers;
  layers.reserve(static_cast<std::size_t>(std::max(composition.n_layers, 0)));
  for (int k = 1; k <= composition.n_layers; ++k) {
    const auto &layer = composition.layers(k);
    layers.push_back({layer_mu(layer, energy) * layer.density, layer.thickness_along_z});
  }
  return composition.layers(1).z_coord_begin + absorption_depth(layers, f);
}

// The sampling cone: its axis at elevation phi (from the point towards the
// centre of the disc it must hold) and 1 - cos of its half-angle.
struct sampling_cone {
  double phi = 0.0;
  double one_minus_cos = 0.0;
};

// A cone that holds the whole disc of radius R seen from distance D: the
// tangent cone of the disc's circumscribed sphere, or, from within that
// sphere, the whole lower half-space.
sampling_cone cone_holding_disc(double R, double D, double phi) {
  if (D > R) {
    const double s = R / D;
    return {phi, s * s / (1.0 + std::sqrt((1.0 - s) * (1.0 + s)))};
  }
  return {std::numbers::pi / 2.0, 1.0};
}

// The two loops that the grid spends its time in are built twice, for the
// wide vectors and fused multiply-adds of current x86-64 processors and
// for the baseline, the loader choosing one on the machine at hand.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define QEL_VECTOR_CLONES __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define QEL_VECTOR_CLONES
#endif

// The uniform deviates of one thread's grid rows: GSL's mt19937 numbers
// for the seed, made in blocks.
using grid_uniform = qelvox_main::mt19937_block;

struct gsl_uniform {
  gsl_rng *rng;
  void fill(double *u, int count) const {
    for (int k = 0; k < count; ++k) u[k] = gsl_rng_uniform(rng);
  }
};

// What the hit test needs of one point, in the detector frame.
struct hit_test {
  double y = 0.0, z = 0.0;  // the point
  double sin_phi = 0.0, cos_phi = 0.0;
  double one_minus_cos = 0.0;  // of the cone's half-angle
  double rd2 = 0.0, rc2 = 0.0;
  double above_opening = 0.0;  // H - z
  // 0 when the directions must pass the opening, else infinite, so that
  // the opening's test passes every direction without a branch.
  double opening_slack = 0.0;
};

// Directions drawn per batch: the deviates first, then the geometry over
// the whole batch in one loop without branches.
constexpr int batch_size = 128;

// Counts the hits among the directions of one batch, u holding u1, u2
// for each. The direction's x component enters the hit test only squared
// (the set-up is symmetric about the plane x = 0), so only the sine of the
// azimuth is needed: v_x^2 = sin^2(theta_r) - b^2. Both plane crossings are
// tested multiplied through by v_z^2 > 0, so no division is needed.
QEL_VECTOR_CLONES long count_batch(const hit_test &test, const double *u, int n) {
  // Counted in a double, so that the whole loop runs in one vector type.
  double hits = 0.0;
#pragma omp simd reduction(+ : hits)
  for (int k = 0; k < n; ++k) {
    const double w = u[2 * k] * test.one_minus_cos;  // 1 - cos(theta_r)
    const double cos_t = 1.0 - w;
    const double sin2_t = w * (2.0 - w);
    const double b = std::sqrt(sin2_t) * qelvox_main::sin_of_turn(u[2 * k + 1]);
    const double vx2 = sin2_t - b * b;
    // v = M (a, b, cos_t), M's columns (1,0,0), (0,-sin,cos), (0,-cos,-sin).
    const double vy = -b * test.sin_phi - cos_t * test.cos_phi;
    const double vz = b * test.cos_phi - cos_t * test.sin_phi;
    const double vz2 = vz * vz;
    // The line through P along v meets z = H at P + v (H - z) / v_z ...
    const double oy = test.y * vz + vy * test.above_opening;
    const double opening_miss = vx2 * test.above_opening * test.above_opening + oy * oy - test.rc2 * vz2;
    // ... and z = 0 at P - v z / v_z.
    const double dy = test.y * vz - vy * test.z;
    const double detector_miss = vx2 * test.z * test.z + dy * dy - test.rd2 * vz2;
    const bool hit = (vz < 0.0) & (opening_miss <= test.opening_slack) & (detector_miss <= 0.0);
    hits += hit ? 1.0 : 0.0;
  }
  return static_cast<long>(hits);
}

// Counts the directions of the cone that reach the detector from (0, y, z)
// (detector frame), passing the opening at height H first when
// through_opening is set.
template <class Uniform>
long count_hits(const detector_view &view, double y, double z, const sampling_cone &cone, bool through_opening,
                Uniform &uniform, int n_hits) {
  hit_test test;
  test.y = y;
  test.z = z;
  test.sin_phi = std::sin(cone.phi);
  test.cos_phi = std::cos(cone.phi);
  test.one_minus_cos = cone.one_minus_cos;
  test.rd2 = view.detector_radius * view.detector_radius;
  test.rc2 = view.collimator_radius * view.collimator_radius;
  test.above_opening = view.collimator_height - z;
  test.opening_slack = through_opening ? 0.0 : HUGE_VAL;
  double u[2 * batch_size];
  long hits = 0;
  for (int done = 0; done < n_hits; done += batch_size) {
    const int n = std::min(batch_size, n_hits - done);
    uniform.fill(u, 2 * n);
    hits += count_batch(test, u, n);
  }
  return hits;
}

// Flat position of the first of the four grid points around x on an
// ascending axis, with the meaning of findpos: 1 for x at or below the
// first entry, -1 above the last. Guessed as on a uniform axis, then
// corrected, so that any ascending axis gives findpos's answer.
// per_unit, (n - 1) / (axis(n) - axis(1)), only shapes the guess.
int axis_position(const double *axis, int n, double x, double per_unit) {
  if (n < 2 || std::isnan(x)) return -1;
  if (std::fabs(x - axis[0]) < 1e-10) return 1;
  auto at = [axis](long k) { return axis[k - 1]; };
  double guess = per_unit > 0.0 ? std::floor((x - axis[0]) * per_unit) + 2.0 : 2.0;
  long i = static_cast<long>(std::clamp(guess, 2.0, static_cast<double>(n)));
  if (!(at(i) >= x)) {
    while (i <= n && !(at(i) >= x)) ++i;
    return i > n ? -1 : static_cast<int>(i - 1);
  }
  while (i > 2 && at(i - 1) >= x) --i;
  return static_cast<int>(i - 1);
}

double steps_per_unit(const double *axis, int n) {
  const double step = n >= 2 ? (axis[n - 1] - axis[0]) / (n - 1) : 0.0;
  return step > 0.0 ? 1.0 / step : 0.0;
}

template <class T>
T *allocate_array(std::size_t n) {
  return static_cast<T *>(std::calloc(n > 0 ? n : 1, sizeof(T)));
}

// A new record with the axes and the values (all 0 when none are given);
// no key text. nullptr after a message when memory is exhausted.
::qel_solid_angle *new_record(const grid_axes &axes, const std::vector<double> *values) {
  const std::size_t r_n = axes.r_vals.size();
  const std::size_t theta_n = axes.theta_vals.size();
  auto *record = static_cast<::qel_solid_angle *>(std::calloc(1, sizeof(::qel_solid_angle)));
  if (record != nullptr) {
    record->solid_angles = allocate_array<double>(r_n * theta_n);
    record->grid_dims_r_vals = allocate_array<double>(r_n);
    record->grid_dims_theta_vals = allocate_array<double>(theta_n);
  }
  if (record == nullptr || record->solid_angles == nullptr || record->grid_dims_r_vals == nullptr ||
      record->grid_dims_theta_vals == nullptr) {
    std::fprintf(stderr, "Allocation would exceed memory limit\n");
    qel_free_solid_angle(record);
    return nullptr;
  }
  record->grid_dims_r_n = static_cast<int32_t>(r_n);
  record->grid_dims_theta_n = static_cast<int32_t>(theta_n);
  std::copy(axes.r_vals.begin(), axes.r_vals.end(), record->grid_dims_r_vals);
  std::copy(axes.theta_vals.begin(), axes.theta_vals.end(), record->grid_dims_theta_vals);
  if (values != nullptr) std::copy(values->begin(), values->end(), record->solid_angles);
  return record;
}

bool record_is_complete(const ::qel_solid_angle *record) {
  return record != nullptr && record->solid_angles != nullptr && record->grid_dims_r_vals != nullptr &&
         record->grid_dims_theta_vals != nullptr && record->grid_dims_r_n >= 2 && record->grid_dims_theta_n >= 2;
}

}  // namespace

double absorption_depth(std::span<const depth_layer> layers, double f) {
  double total_thickness = 0.0;
  double total_depth = 0.0;
  for (const depth_layer &layer : layers) {
    total_thickness += layer.thickness;
    total_depth += layer.mu_rho * layer.thickness;
  }
  if (layers.empty()) return 0.0;
  // Nothing absorbed: the limit of a weakly absorbing stack.
  if (!(total_depth > 0.0)) return f * total_thickness;
  const double tau = -std::log1p(f * std::expm1(-total_depth));
  std::size_t l = 0;
  double running = 0.0;
  for (std::size_t k = 0; k < layers.size(); ++k) {
    running += layers[k].mu_rho * layers[k].thickness;
    if (running > tau) {
      l = k;
      break;
    }
  }
  const double mu_l = layers[l].mu_rho;
  if (!(mu_l > 0.0)) return total_thickness;
  double depth = tau / mu_l;
  for (std::size_t k = 0; k < l; ++k) depth += (1.0 - layers[k].mu_rho / mu_l) * layers[k].thickness;
  return depth;
}

bool energy_bounds(std::span<const double> discrete, std::span<const double> continuous, double &e_low,
                   double &e_high) {
  const bool use_continuous = continuous.size() >= 2;
  if (discrete.empty() && !use_continuous) return false;
  e_low = HUGE_VAL;
  e_high = -HUGE_VAL;
  auto widen = [&e_low, &e_high](std::span<const double> energies) {
    for (double e : energies) {
      e_low = std::min(e_low, e);
      e_high = std::max(e_high, e);
    }
  };
  widen(discrete);
  if (use_continuous) widen(continuous);
  e_low = std::max(e_low, lowest_grid_energy);
  e_high = std::max(e_high, lowest_grid_energy);
  return std::isfinite(e_low) && std::isfinite(e_high);
}

bool excitation_energy_bounds(const qel_input &input, double &e_low, double &e_high) {
  const auto &excitation = input.excitation;
  std::vector<double> discrete, continuous;
  for (int i = 1; i <= excitation.n_discrete; ++i) discrete.push_back(excitation.discrete(i).energy);
  for (int i = 1; i <= excitation.n_continuous; ++i) continuous.push_back(excitation.continuous(i).energy);
  return energy_bounds(discrete, continuous, e_low, e_high);
}

bool qel_grid_axes(const qel_input &input, int r_n, int theta_n, grid_axes &axes) {
  if (r_n < 2 || theta_n < 2 || input.composition.n_layers < 1) return false;
  double e_low = 0.0, e_high = 0.0;
  if (!excitation_energy_bounds(input, e_low, e_high)) return false;
  const double z1 = engine_depth(input, depth_fraction_low, e_low);
  const double z2 = engine_depth(input, depth_fraction_high, e_high);
  const vec3 &window = input.geometry.p_detector_window;
  const double d =
      std::max(qelvox_aux::norm(window - vec3{0.0, 0.0, z1}), qelvox_aux::norm(window - vec3{0.0, 0.0, z2}));
  if (!std::isfinite(d) || !(d > 0.0)) return false;
  const double r_max = 1.25 * d;
  const double r_min = r_max / r_n;
  axes.r_vals.resize(static_cast<std::size_t>(r_n));
  axes.theta_vals.resize(static_cast<std::size_t>(theta_n));
  for (int i = 0; i < r_n; ++i) axes.r_vals[i] = i * (r_max - r_min) / (r_n - 1) + r_min;
  for (int j = 0; j < theta_n; ++j) axes.theta_vals[j] = j * elevation_span / (theta_n - 1) + lowest_elevation;
  return true;
}

detector_view view_of(const qel_input &input) {
  return {input.detector.collimator_present, input.detector.detector_radius, input.detector.collimator_radius,
          input.geometry.collimator_height};
}

namespace {

// How the directions from (r, theta) are drawn: from a cone that holds the
// disc that must be hit first, the detector's or the collimator opening's.
struct sampling_plan {
  bool hidden = false;  // the collimator's wall hides the detector
  sampling_cone cone;
  bool through_opening = false;
  double y = 0.0, z = 0.0;  // the point, detector frame
};

sampling_plan plan_for(const detector_view &view, double r, double theta) {
  sampling_plan plan;
  plan.y = r * std::cos(theta);
  plan.z = r * std::sin(theta);
  const double y = plan.y, z = plan.z;
  const double rd = view.detector_radius;
  const double rc = view.collimator_radius;
  const double h = view.collimator_height;
  bool aim_at_opening = false;
  if (view.collimator_present) {
    const bool straight = std::fabs(rc - rd) < straight_tolerance;
    const bool over_detector = y <= rd;
    const bool inside_wall = straight ? over_detector : over_detector && (y - rd) * h / (rc - rd) >= z;
    if (inside_wall) {
      plan.through_opening = z > h;
    } else {
      // Beside the tube or outside the cone: the wall hides the detector
      // from every point that is not above the opening.
      if (z <= h) {
        plan.hidden = true;
        return plan;
      }
      aim_at_opening = plan.through_opening = true;
    }
  }
  if (aim_at_opening) {
    const double d_opening = std::sqrt(y * y + (z - h) * (z - h));
    plan.cone = cone_holding_disc(rc, d_opening, std::acos(std::clamp(y / d_opening, -1.0, 1.0)));
  } else {
    plan.cone = cone_holding_disc(rd, r, theta);
  }
  return plan;
}

}  // namespace

double sampling_cone_solid_angle(const detector_view &view, double r, double theta) {
  const sampling_plan plan = plan_for(view, r, theta);
  return plan.hidden ? 0.0 : two_pi * plan.cone.one_minus_cos;
}

namespace {

template <class Uniform>
double estimate(const detector_view &view, double r, double theta, Uniform &uniform, int n_hits) {
  if (n_hits <= 0) return 0.0;
  const sampling_plan plan = plan_for(view, r, theta);
  if (plan.hidden) return 0.0;
  const long hits = count_hits(view, plan.y, plan.z, plan.cone, plan.through_opening, uniform, n_hits);
  return static_cast<double>(hits) * two_pi * plan.cone.one_minus_cos / n_hits;
}

}  // namespace

double single_solid_angle(const detector_view &view, double r, double theta, gsl_rng *rng, int n_hits) {
  gsl_uniform uniform{rng};
  return estimate(view, r, theta, uniform, n_hits);
}

double qel_single_solid_angle_calculation(const qel_input &input, double r, double theta, gsl_rng *rng) {
  return single_solid_angle(view_of(input), r, theta, rng, hits_per_single);
}

void compute_grid(const qel_input &input, const grid_axes &axes, std::span<const std::uint32_t> seeds, int n_hits,
                  bool verbose, std::vector<double> &values) {
  const int r_n = static_cast<int>(axes.r_vals.size());
  const int theta_n = static_cast<int>(axes.theta_vals.size());
  values.assign(static_cast<std::size_t>(r_n) * theta_n, 0.0);
  const detector_view view = view_of(input);
  const int n_threads = static_cast<int>(std::max<std::size_t>(seeds.size(), 1));
  int rows_done = 0;
#pragma omp parallel num_threads(n_threads) shared(axes, seeds, values, view, rows_done)
  {
    const int t = omp_get_thread_num();
    grid_uniform uniform(seeds.empty() ? 0u : seeds[static_cast<std::size_t>(t) % seeds.size()]);
#pragma omp for schedule(dynamic, 1)
    for (int i = 0; i < r_n; ++i) {
      const double r = axes.r_vals[i];
      for (int j = 0; j < theta_n; ++j)
        values[i + static_cast<std::size_t>(j) * r_n] = estimate(view, r, axes.theta_vals[j], uniform, n_hits);
#pragma omp critical(qel_solid_angle_progress)
      {
        ++rows_done;
        // One line per hundredth of the rows, in increasing order.
        if (verbose && (rows_done * 100) % r_n == 0) {
          std::printf("Solid angle calculation at %3i %%\n", rows_done * 100 / r_n);
          std::fflush(stdout);
        }
      }
    }
  }
}

void grid_coordinates(const qel_input &input, const vec3 &point, double &r, double &theta) {
  const vec3 offset = point - input.geometry.p_detector_window;
  r = qelvox_aux::norm(offset);
  if (!(r > 0.0)) {
    theta = std::numbers::pi / 2.0;
    return;
  }
  const double cos_angle = qelvox_aux::dot(offset, input.geometry.n_detector_orientation) / r;
  theta = std::numbers::pi / 2.0 - std::acos(std::min(1.0, std::fabs(cos_angle)));
}

grid_steps::grid_steps(const ::qel_solid_angle &grid)
    : of(&grid),
      r_per_cm(steps_per_unit(grid.grid_dims_r_vals, grid.grid_dims_r_n)),
      theta_per_rad(steps_per_unit(grid.grid_dims_theta_vals, grid.grid_dims_theta_n)) {}

solid_angle_cell locate_on_grid(const ::qel_solid_angle &grid, const qel_input &input, const vec3 &point) {
  return locate_on_grid(grid, grid_steps(grid), input, point);
}

solid_angle_cell locate_on_grid(const ::qel_solid_angle &grid, const grid_steps &steps, const qel_input &input,
                                const vec3 &point) {
  solid_angle_cell cell;
  grid_coordinates(input, point, cell.r, cell.theta);
  const double *theta_vals = grid.grid_dims_theta_vals;
  if (cell.theta < theta_vals[0]) {
    cell.below = true;
    return cell;
  }
  const int r_n = grid.grid_dims_r_n;
  cell.p = axis_position(grid.grid_dims_r_vals, r_n, cell.r, steps.r_per_cm);
  cell.q = axis_position(theta_vals, grid.grid_dims_theta_n, cell.theta, steps.theta_per_rad);
  if (cell.p >= 1 && cell.q >= 1) {
    // The cell's two rows of the (8 MB) grid.
    const double *corner = grid.solid_angles + (cell.p - 1) + static_cast<std::size_t>(cell.q - 1) * r_n;
    __builtin_prefetch(corner);
    __builtin_prefetch(corner + 1);
    __builtin_prefetch(corner + r_n);
    __builtin_prefetch(corner + r_n + 1);
  }
  return cell;
}

int solid_angle_in_cell(const ::qel_solid_angle &grid, const qel_input &input, const solid_angle_cell &cell,
                        double &solid_angle, gsl_rng *rng) {
  if (cell.below) {
    solid_angle = 0.0;
    return 0;
  }
  const double r = cell.r, theta = cell.theta;
  const int p = cell.p, q = cell.q;
  if (p < 1 || q < 1) {
    solid_angle = qel_single_solid_angle_calculation(input, r, theta, rng);
    return 1;
  }
  const double *r_vals = grid.grid_dims_r_vals;
  const double *theta_vals = grid.grid_dims_theta_vals;
  const int r_n = grid.grid_dims_r_n;
  auto value = [&grid, r_n](int i, int j) {
    return grid.solid_angles[(i - 1) + static_cast<std::size_t>(j - 1) * r_n];
  };
  const double a0 = r_vals[p - 1], a1 = r_vals[p];
  const double b0 = theta_vals[q - 1], b1 = theta_vals[q];
  const double denominator = (a1 - a0) * (b1 - b0);
  solid_angle = ((a1 - r) * (b1 - theta) * value(p, q) + (r - a0) * (b1 - theta) * value(p + 1, q) +
                 (a1 - r) * (theta - b0) * value(p, q + 1) + (r - a0) * (theta - b0) * value(p + 1, q + 1)) /
                denominator;
  return 0;
}

int qel_get_solid_angle(const ::qel_solid_angle &grid, const qel_input &input, double &solid_angle, gsl_rng *rng,
                        const vec3 &point) {
  return solid_angle_in_cell(grid, input, locate_on_grid(grid, input, point), solid_angle, rng);
}

}  // namespace qelvox_solid_angle

namespace {

using namespace qelvox_solid_angle;

void release_text(char *text) {
  if (text != nullptr) xmlFree(text);
}

}  // namespace

extern "C" {

void qel_free_solid_angle(::qel_solid_angle *solid_angle) {
  if (solid_angle == nullptr) return;
  std::free(solid_angle->solid_angles);
  std::free(solid_angle->grid_dims_r_vals);
  std::free(solid_angle->grid_dims_theta_vals);
  release_text(solid_angle->qel_input_string);
  std::free(solid_angle);
}

int qel_solid_angle_inputs_f(qel_inputFPtr input, ::qel_solid_angle **solid_angle, int *collimator_present,
                             float *detector_radius, float *collimator_radius, float *collimator_height) {
  const qelvox_aux::qel_input &engine = *qelvox_aux::from_handle(input);
  grid_axes axes;
  if (!qel_grid_axes(engine, grid_dims_r_n, grid_dims_theta_n, axes)) {
    std::fprintf(stderr, "Could not lay out the solid angle grid for this input\n");
    return 0;
  }
  ::qel_solid_angle *record = new_record(axes, nullptr);
  if (record == nullptr) return 0;
  *solid_angle = record;
  *collimator_present = engine.detector.collimator_present ? 1 : 0;
  *detector_radius = static_cast<float>(engine.detector.detector_radius);
  *collimator_radius = static_cast<float>(engine.detector.collimator_radius);
  *collimator_height = static_cast<float>(engine.geometry.collimator_height);
  return 1;
}

int qel_solid_angle_calculation_f(qel_inputFPtr input, ::qel_solid_angle **solid_angle, char *input_string,
                                  qel_main_options options) {
  const qelvox_aux::qel_input &engine = *qelvox_aux::from_handle(input);
  grid_axes axes;
  if (!qel_grid_axes(engine, grid_dims_r_n, grid_dims_theta_n, axes)) {
    std::fprintf(stderr, "Could not lay out the solid angle grid for this input\n");
    release_text(input_string);
    return 0;
  }
  std::vector<std::uint32_t> seeds(static_cast<std::size_t>(std::max(options.omp_num_threads, 1)));
  if (qel_get_random_numbers(seeds.data(), static_cast<long>(seeds.size())) == 0) {
    release_text(input_string);
    return 0;
  }
  std::vector<double> values;
  compute_grid(engine, axes, seeds, hits_per_single, options.verbose == 1, values);
  ::qel_solid_angle *record = new_record(axes, &values);
  if (record == nullptr) {
    release_text(input_string);
    return 0;
  }
  record->qel_input_string = input_string;
  *solid_angle = record;
  if (options.verbose == 1) {
    std::printf("Solid angle calculation finished\n");
    std::fflush(stdout);
  }
  return 1;
}

int qel_solid_angle_calculation(qel_inputFPtr input, ::qel_solid_angle **solid_angle, char *input_string,
                                qel_main_options options) {
  if (options.use_opencl == 1) {
    char *directory = nullptr;
    if (!g_module_supported()) {
      std::fprintf(stderr, "No module support on this platform\n");
    } else if (qel_registry_win_query(QEL_REGISTRY_WIN_OPENCL_LIB, &directory) != 0) {
      gchar *path = g_module_build_path(directory, "qelvox-cl");
      const int done =
          qelvox_solid_angle::qel_solid_angle_calculation_plugin(path, input, solid_angle, input_string, options);
      g_free(path);
      g_free(directory);
      if (done == 1) return 1;
    }
  }
  return qel_solid_angle_calculation_f(input, solid_angle, input_string, options);
}

}  // extern "C"

namespace qelvox_solid_angle {

int qel_solid_angle_calculation_plugin(const char *module_path, qel_inputFPtr input, ::qel_solid_angle **solid_angle,
                                       char *input_string, qel_main_options options) {
  GModule *module = g_module_open(module_path, static_cast<GModuleFlags>(0));
  if (module == nullptr) {
    std::fprintf(stderr, "Could not open qelvox-cl: %s\n", g_module_error());
    return 0;
  }
  gpointer symbol = nullptr;
  if (!g_module_symbol(module, "qel_solid_angle_calculation_cl", &symbol)) {
    std::fprintf(stderr, "Error retrieving qel_solid_angle_calculation_cl in qelvox-cl: %s\n", g_module_error());
    return 0;
  }
  if (symbol == nullptr) {
    std::fprintf(stderr, "qel_solid_angle_calculation_cl is NULL\n");
    return 0;
  }
  auto calculation = reinterpret_cast<QelSolidAngleCalculation>(symbol);
  ::qel_solid_angle *const before = *solid_angle;
  const int result = calculation(input, solid_angle, input_string, options);
  ::qel_solid_angle *const after = *solid_angle;
  if (result == 1 && after != before && record_is_complete(after) &&
      (after->qel_input_string == nullptr || after->qel_input_string == input_string)) {
    after->qel_input_string = input_string;
    if (!g_module_close(module))
      std::fprintf(stderr, "Warning: could not close module qelvox-cl: %s\n", g_module_error());
    return 1;
  }
  std::fprintf(stderr, "OpenCL solid angle calculation failed: the built-in calculation follows\n");
  // What the plug-in left in the slot is incomplete: it goes, but the key
  // text stays with the caller for the built-in calculation.
  if (after != before) {
    if (after != nullptr && after->qel_input_string == input_string) after->qel_input_string = nullptr;
    qel_free_solid_angle(after);
    *solid_angle = before;
  }
  // The module stays loaded: an OpenCL run time may have left handlers in
  // it that outlive this call.
  return 0;
}

}  // namespace qelvox_solid_angle
