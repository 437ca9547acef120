// The detector's solid-angle grid: the single-point estimate against
// analytic solid angles and an independent full-sphere estimate, the grid
// axes against the absorption law, the lookup, the parallel calculation
// and its progress lines, and the plug-in dispatcher's fallbacks.

#include <gsl/gsl_rng.h>
#include <gtest/gtest.h>
#include <libxml/xmlmemory.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "engine/forced_detection/solid_angle.h"
#include "engine/input/engine_input.h"
#include "qel_pht.h"
#include "qel_solid_angle.h"
#include "support/test_engine.h"
#include "support/test_inputs.h"

using namespace qelvox_solid_angle;
using qelvox_aux::vec3;

namespace {

constexpr double pi = std::numbers::pi;

// Hits lowered for the duration of a test: a full grid has 10^6 points.
struct ScopedHits {
  int32_t saved;
  explicit ScopedHits(int32_t hits) : saved(hits_per_single) { hits_per_single = hits; }
  ~ScopedHits() { hits_per_single = saved; }
};

// Solid angle of the disc of radius R in the plane z = 0 seen from
// (0, y, z): the integral of z / |Q - P|^3 over the disc (midpoint rule,
// spectral in the angle).
double disc_solid_angle(double R, double y, double z) {
  const int n_rho = 3000, n_phi = 512;
  double sum = 0.0;
  for (int i = 0; i < n_rho; ++i) {
    const double rho = (i + 0.5) * R / n_rho;
    double ring = 0.0;
    for (int j = 0; j < n_phi; ++j) {
      const double phi = (j + 0.5) * 2.0 * pi / n_phi;
      const double d2 = rho * rho + y * y - 2.0 * rho * y * std::cos(phi) + z * z;
      ring += z / (d2 * std::sqrt(d2));
    }
    sum += ring * rho;
  }
  return sum * (R / n_rho) * (2.0 * pi / n_phi);
}

// An independent estimate over the whole sphere of directions from
// (0, y, z): a direction counts when it reaches the detector disc without
// meeting the collimator. The truncated cone between the detector (z = 0,
// radius Rd) and the opening (z = H, radius Rc) is convex, so from inside
// it every direction to the disc is free; from outside, a direction must
// come in through the opening.
struct SphereEstimate {
  double value;
  double sigma;
};
SphereEstimate full_sphere_estimate(const detector_view &view, double y, double z, long n, gsl_rng *rng) {
  const double rd = view.detector_radius, rc = view.collimator_radius, h = view.collimator_height;
  bool inside = true;
  if (view.collimator_present) inside = z <= h && y <= rd - (rd - rc) * z / h;
  long hits = 0;
  for (long k = 0; k < n; ++k) {
    const double cz = 1.0 - 2.0 * gsl_rng_uniform(rng);
    const double s = std::sqrt(1.0 - cz * cz);
    const double a = 2.0 * pi * gsl_rng_uniform(rng);
    const double vx = s * std::cos(a), vy = s * std::sin(a);
    if (cz >= 0.0) continue;
    if (view.collimator_present && !inside) {
      if (z <= h) continue;
      const double t = (h - z) / cz;
      if (std::hypot(vx * t, y + vy * t) > rc) continue;
    }
    const double t = -z / cz;
    if (std::hypot(vx * t, y + vy * t) <= rd) ++hits;
  }
  const double p = static_cast<double>(hits) / n;
  return {4.0 * pi * p, 4.0 * pi * std::sqrt(p * (1.0 - p) / n)};
}

// The single-point estimate with its binomial standard deviation.
SphereEstimate single_estimate(const detector_view &view, double r, double theta, int n, gsl_rng *rng) {
  const double value = single_solid_angle(view, r, theta, rng, n);
  const double cone = sampling_cone_solid_angle(view, r, theta);
  if (cone == 0.0) return {value, 0.0};
  const double p = value / cone;
  return {value, cone * std::sqrt(p * (1.0 - p) / n)};
}

detector_view bare_detector(double rd) { return {false, rd, 0.0, 0.0}; }

}  // namespace

TEST(SingleSolidAngle, OnAxisDiscMatchesTheAnalyticSolidAngle) {
  const double rd = std::sqrt(0.3 / pi);
  auto rng = make_rng(7);
  for (double r : {0.1, 0.5, 1.0, 5.0}) {
    const double exact = 2.0 * pi * (1.0 - r / std::hypot(r, rd));
    const int n = 200000;
    const double value = single_solid_angle(bare_detector(rd), r, pi / 2.0, rng.get(), n);
    // On the axis the cone holds the disc tightly; the binomial spread of
    // the hit fraction bounds the error.
    EXPECT_NEAR(value, exact, 5.0 * exact * std::sqrt(1.0 / n) + 1e-12) << "r = " << r;
  }
}

TEST(SingleSolidAngle, ObliquePointsSeeTheWholeDisc) {
  // From oblique points the disc's rim lies beyond the cone of half-angle
  // max(atan(R/D), beta); the estimate must still hold all of it.
  const double rd = std::sqrt(0.3 / pi);
  auto rng = make_rng(11);
  struct Case {
    double r, theta;
  };
  for (const Case c : {Case{0.5, 0.5}, Case{0.5, 0.2}, Case{0.35, 1.0}, Case{2.0, 0.3}, Case{0.2, 0.4}}) {
    const double y = c.r * std::cos(c.theta), z = c.r * std::sin(c.theta);
    const double exact = disc_solid_angle(rd, y, z);
    const int n = 200000;
    const double value = single_solid_angle(bare_detector(rd), c.r, c.theta, rng.get(), n);
    // The cone holds at most a few times the disc's solid angle here.
    EXPECT_NEAR(value, exact, 0.03 * exact) << "r = " << c.r << ", theta = " << c.theta;
  }
}

TEST(SingleSolidAngle, CollimatorCasesAgreeWithAFullSphereEstimate) {
  const double rd = 0.3, h = 0.5;
  const detector_view conical{true, rd, 0.15, h};
  const detector_view straight{true, rd, rd - 5e-7, h};
  struct Case {
    const char *what;
    detector_view view;
    double y, z;
  };
  const Case cases[] = {
      {"conical, inside the cone", conical, 0.1, 0.2},
      {"conical, above the opening, detector-limited", conical, 0.0, 0.8},
      {"conical, far above, opening-limited", conical, 0.0, 2.0},
      {"conical, beside and above the opening", conical, 0.5, 0.9},
      {"conical, oblique and far", conical, 1.5, 1.0},
      {"conical, outside the wall below the opening", conical, 0.28, 0.45},
      {"straight, inside the tube", straight, 0.1, 0.2},
      {"straight, above the tube", straight, 0.2, 1.0},
      {"straight, beside and above the tube", straight, 0.6, 1.0},
      {"straight, beside the tube below its top", straight, 0.5, 0.3},
  };
  auto rng = make_rng(3);
  for (const Case &c : cases) {
    const double r = std::hypot(c.y, c.z), theta = std::atan2(c.z, c.y);
    const SphereEstimate reference = full_sphere_estimate(c.view, c.y, c.z, 1000000, rng.get());
    const int n = 200000;
    const SphereEstimate value = single_estimate(c.view, r, theta, n, rng.get());
    EXPECT_NEAR(value.value, reference.value, 5.0 * std::hypot(value.sigma, reference.sigma) + 1e-12) << c.what;
  }
}

TEST(SingleSolidAngle, HiddenPointsSeeNothing) {
  const double rd = 0.3, h = 0.5;
  auto rng = make_rng(5);
  // Beside a straight tube and below its top, and outside a cone's wall
  // below its opening: the wall hides the detector.
  EXPECT_EQ(single_solid_angle({true, rd, rd - 5e-7, h}, std::hypot(0.5, 0.3), std::atan2(0.3, 0.5), rng.get(), 10000),
            0.0);
  EXPECT_EQ(single_solid_angle({true, rd, 0.15, h}, std::hypot(0.35, 0.5), std::atan2(0.5, 0.35), rng.get(), 10000),
            0.0);
}

TEST(AbsorptionDepth, FollowsTheTruncatedExponentialLaw) {
  // A single layer: 1 - exp(-mu z) is the fraction f of what the layer
  // absorbs, 1 - exp(-T).
  const depth_layer one[] = {{20.0, 0.1}};
  for (double f : {1e-5, 0.3, 0.99999}) {
    const double z = absorption_depth(one, f);
    EXPECT_NEAR(-std::expm1(-20.0 * z), f * -std::expm1(-2.0), 1e-12) << f;
  }
  // Several layers: the optical depth down to z is the same tau.
  const depth_layer stack[] = {{5.0, 0.05}, {50.0, 0.02}, {1.0, 1.0}};
  const double total = 5.0 * 0.05 + 50.0 * 0.02 + 1.0;
  for (double f : {0.01, 0.5, 0.9, 0.99999}) {
    const double z = absorption_depth(stack, f);
    double tau = 0.0, front = 0.0;
    for (const depth_layer &l : stack) {
      const double inside = std::clamp(z - front, 0.0, l.thickness);
      tau += l.mu_rho * inside;
      front += l.thickness;
    }
    EXPECT_NEAR(tau, -std::log1p(f * std::expm1(-total)), 1e-12) << f;
  }
  // A stack that absorbs nothing: the limit of weak absorption.
  const depth_layer clear[] = {{0.0, 0.2}, {0.0, 0.3}};
  EXPECT_DOUBLE_EQ(absorption_depth(clear, 0.5), 0.25);
}

TEST(GridAxes, SpanTheAbsorptionRegion) {
  QelInputPtr input = qel_test_input({{{26}, {1.0}, 7.9, 0.01}});
  EngineInput engine(input.get());
  grid_axes axes;
  ASSERT_TRUE(qel_grid_axes(engine.get(), grid_dims_r_n, grid_dims_theta_n, axes));
  ASSERT_EQ(axes.r_vals.size(), 1000u);
  ASSERT_EQ(axes.theta_vals.size(), 1000u);
  // One line of 28 keV: both depths at that energy.
  const auto &layer = engine.get().composition.layers(1);
  const double mu = pht::CS_Total_Kissel(26, 28.0) * 7.9;
  const double t = layer.thickness_along_z;
  auto depth = [&](double f) { return layer.z_coord_begin - std::log1p(f * std::expm1(-mu * t)) / mu; };
  const vec3 window = engine.get().geometry.p_detector_window;
  const double d = std::max(std::hypot(window[0], window[1], window[2] - depth(depth_fraction_low)),
                            std::hypot(window[0], window[1], window[2] - depth(depth_fraction_high)));
  EXPECT_NEAR(axes.r_vals.back(), 1.25 * d, 1e-12);
  EXPECT_NEAR(axes.r_vals.front(), 1.25 * d / 1000.0, 1e-12);
  EXPECT_DOUBLE_EQ(axes.theta_vals.front(), 1e-5);
  EXPECT_NEAR(axes.theta_vals.back(), pi / 2.0, 1e-15);
  for (std::size_t i = 1; i < axes.r_vals.size(); ++i) ASSERT_GT(axes.r_vals[i], axes.r_vals[i - 1]);
}

TEST(GridAxes, StayFiniteForAContinuumBelowOneKeV) {
  QelInputPtr input = qel_test_input({{{26}, {1.0}, 7.9, 0.01}});
  auto &exc = *input->excitation;
  exc.n_continuous = 3;
  exc.continuous = static_cast<qel_energy_continuous *>(g_malloc0_n(3, sizeof(qel_energy_continuous)));
  const double energies[3] = {0.05, 10.0, 20.0};
  for (int i = 0; i < 3; ++i) {
    exc.continuous[i].energy = energies[i];
    exc.continuous[i].horizontal_intensity = 1e9;
  }
  exc.discrete[0].energy = 15.0;
  EngineInput engine(input.get());
  grid_axes axes;
  ASSERT_TRUE(qel_grid_axes(engine.get(), 1000, 1000, axes));
  for (double r : axes.r_vals) ASSERT_TRUE(std::isfinite(r));
  EXPECT_GT(axes.r_vals.front(), 0.0);
}

TEST(GridAxes, RefuseAnInputWithoutExcitation) {
  QelInputPtr input = qel_test_input({{{26}, {1.0}}});
  g_free(input->excitation->discrete);
  input->excitation->discrete = nullptr;
  input->excitation->n_discrete = 0;
  EngineInput engine(input.get());
  grid_axes axes;
  EXPECT_FALSE(qel_grid_axes(engine.get(), 1000, 1000, axes));
}

namespace {

// A record over the given axes whose values are a + b r + c theta + d r theta,
// which bilinear interpolation reproduces exactly.
struct SyntheticGrid {
  std::vector<double> r, theta, values;
  ::qel_solid_angle record{};
  static double f(double r, double theta) { return 0.1 + 0.02 * r + 0.3 * theta + 0.05 * r * theta; }
  SyntheticGrid(std::vector<double> r_axis, std::vector<double> theta_axis)
      : r(std::move(r_axis)), theta(std::move(theta_axis)) {
    for (double t : theta)
      for (double x : r) values.push_back(f(x, t));
    record = {values.data(), static_cast<int32_t>(r.size()), static_cast<int32_t>(theta.size()), r.data(), theta.data(),
              nullptr};
  }
};

// A laboratory point at distance r and elevation theta from the window
// of the default geometry (window (0, 1, 100), normal (0, -1, 0)), on the
// sample side when front is set, mirrored behind the detector otherwise.
vec3 point_at(double r, double theta, bool front = true) {
  const double along = r * std::sin(theta), across = r * std::cos(theta);
  return {across, 1.0 + (front ? -along : along), 100.0};
}

}  // namespace

TEST(SolidAngleLookup, InterpolatesExtrapolatesAndEstimatesBeyondTheGrid) {
  QelInputPtr input = qel_test_input({{{26}, {1.0}}});
  EngineInput engine(input.get());
  SyntheticGrid grid({0.1, 0.4, 0.7, 1.0}, {1e-5, 0.5, 1.0, pi / 2.0});
  auto rng = make_rng(1);
  double value = -1.0;
  struct Case {
    double r, theta;
    bool front;
  };
  // Inside the grid, closer than its first distance, behind the detector.
  for (const Case c : {Case{0.55, 0.8, true}, Case{0.4, 0.5, true}, Case{0.05, 1.2, true}, Case{0.9, 0.3, false}}) {
    EXPECT_EQ(qel_get_solid_angle(grid.record, engine.get(), value, rng.get(), point_at(c.r, c.theta, c.front)), 0);
    EXPECT_NEAR(value, SyntheticGrid::f(c.r, c.theta), 1e-9) << c.r << " " << c.theta;
  }
  // In the detector plane: below the lowest elevation, nothing.
  EXPECT_EQ(qel_get_solid_angle(grid.record, engine.get(), value, rng.get(), point_at(0.5, 0.0)), 0);
  EXPECT_EQ(value, 0.0);
  // Beyond the last distance: estimated directly, here far on the axis.
  ScopedHits hits(20000);
  EXPECT_EQ(qel_get_solid_angle(grid.record, engine.get(), value, rng.get(), point_at(3.0, pi / 2.0)), 1);
  const double rd = engine.get().detector.detector_radius;
  const double exact = 2.0 * pi * (1.0 - 3.0 / std::hypot(3.0, rd));
  EXPECT_NEAR(value, exact, 0.05 * exact);
}

TEST(GridCalculation, OneThreadRepeatsTheSinglePointSequence) {
  // The grid draws from a Mersenne Twister of its own: it must give what
  // GSL's mt19937 gives for the same seed, 0 (GSL's default) included,
  // across many refills of its state (21000 deviates here).
  QelInputPtr input = qel_test_input({{{26}, {1.0}, 7.9, 0.01}});
  EngineInput engine(input.get());
  grid_axes axes;
  ASSERT_TRUE(qel_grid_axes(engine.get(), 7, 5, axes));
  const detector_view view = view_of(engine.get());
  for (const std::uint32_t seed : {4242u, 0u, 0xffffffffu}) {
    const std::uint32_t seeds[] = {seed};
    std::vector<double> values;
    compute_grid(engine.get(), axes, seeds, 300, false, values);
    auto rng = make_rng(seed);
    for (int i = 0; i < 7; ++i)
      for (int j = 0; j < 5; ++j)
        ASSERT_EQ(values[i + 7 * j], single_solid_angle(view, axes.r_vals[i], axes.theta_vals[j], rng.get(), 300))
            << "seed " << seed << ", point " << i << ", " << j;
  }
}

TEST(GridCalculation, ManyThreadsAgreeAndReportEveryPercentInOrder) {
  QelInputPtr input = qel_test_input({{{26}, {1.0}, 7.9, 0.01}});
  EngineInput engine(input.get());
  grid_axes axes;
  ASSERT_TRUE(qel_grid_axes(engine.get(), 200, 20, axes));
  const std::uint32_t seeds[] = {1, 2, 3, 4};
  std::vector<double> values;
  testing::internal::CaptureStdout();
  compute_grid(engine.get(), axes, seeds, 400, true, values);
  const std::string out = testing::internal::GetCapturedStdout();
  std::istringstream lines(out);
  std::string line;
  int expected = 1;
  while (std::getline(lines, line)) {
    char want[64];
    std::snprintf(want, sizeof want, "Solid angle calculation at %3i %%", expected);
    ASSERT_EQ(line, want);
    ++expected;
  }
  EXPECT_EQ(expected, 101);
  // Every value is a sound estimate: never negative, never above the
  // half-space, and on the axis close to the exact disc.
  for (double v : values) ASSERT_TRUE(v >= 0.0 && v <= 2.0 * pi);
  const double rd = engine.get().detector.detector_radius;
  const double r = axes.r_vals[150];
  const double exact = 2.0 * pi * (1.0 - r / std::hypot(r, rd));
  EXPECT_NEAR(values[150 + 200 * 19], exact, 0.15 * exact);
}

TEST(GridCalculation, BuiltInRecordOwnsItsKeyAndReportsItsEnd) {
  ScopedHits hits(1);
  QelInputPtr input = qel_test_input({{{26}, {1.0}, 7.9, 0.01}});
  EngineInput engine(input.get());
  qel_main_options options{};
  options.omp_num_threads = 4;
  options.verbose = 1;
  ::qel_solid_angle *grid = nullptr;
  char *key = static_cast<char *>(xmlMalloc(8));
  std::snprintf(key, 8, "<key/>");
  testing::internal::CaptureStdout();
  ASSERT_EQ(qel_solid_angle_calculation_f(engine.handle, &grid, key, options), 1);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_NE(grid, nullptr);
  EXPECT_EQ(grid->grid_dims_r_n, 1000);
  EXPECT_EQ(grid->grid_dims_theta_n, 1000);
  EXPECT_EQ(grid->qel_input_string, key);
  EXPECT_NE(out.find("Solid angle calculation at 100 %\nSolid angle calculation finished\n"), std::string::npos);
  grid_axes axes;
  ASSERT_TRUE(qel_grid_axes(engine.get(), 1000, 1000, axes));
  EXPECT_EQ(grid->grid_dims_r_vals[999], axes.r_vals[999]);
  qel_free_solid_angle(grid);
}

TEST(GridCalculation, AnInputWithoutAGridLeavesTheSlotEmpty) {
  QelInputPtr input = qel_test_input({{{26}, {1.0}}});
  g_free(input->excitation->discrete);
  input->excitation->discrete = nullptr;
  input->excitation->n_discrete = 0;
  EngineInput engine(input.get());
  qel_main_options options{};
  options.omp_num_threads = 2;
  ::qel_solid_angle *grid = nullptr;
  // The key is taken over and released: the sanitizers see a leak or a
  // second release otherwise.
  char *key = static_cast<char *>(xmlMalloc(8));
  std::snprintf(key, 8, "<key/>");
  EXPECT_EQ(qel_solid_angle_calculation(engine.handle, &grid, key, options), 0);
  EXPECT_EQ(grid, nullptr);
  int flag = -1;
  float rd = 0, rc = 0, h = 0;
  EXPECT_EQ(qel_solid_angle_inputs_f(engine.handle, &grid, &flag, &rd, &rc, &h), 0);
  EXPECT_EQ(grid, nullptr);
}

TEST(GridCalculation, InputsForThePluginCarryTheBuiltInAxes) {
  QelInputPtr input = qel_test_input({{{26}, {1.0}, 7.9, 0.01}});
  input->geometry->collimator_height = 0.4;
  input->geometry->collimator_diameter = 0.2;
  EngineInput engine(input.get());
  ::qel_solid_angle *grid = nullptr;
  int flag = -1;
  float rd = 0, rc = 0, h = 0;
  ASSERT_EQ(qel_solid_angle_inputs_f(engine.handle, &grid, &flag, &rd, &rc, &h), 1);
  EXPECT_EQ(flag, 1);
  EXPECT_FLOAT_EQ(rd, static_cast<float>(engine.get().detector.detector_radius));
  EXPECT_FLOAT_EQ(rc, 0.1f);
  EXPECT_FLOAT_EQ(h, 0.4f);
  EXPECT_EQ(grid->qel_input_string, nullptr);
  grid_axes axes;
  ASSERT_TRUE(qel_grid_axes(engine.get(), 1000, 1000, axes));
  for (int i = 0; i < 1000; ++i) {
    ASSERT_EQ(grid->grid_dims_r_vals[i], axes.r_vals[i]);
    ASSERT_EQ(grid->grid_dims_theta_vals[i], axes.theta_vals[i]);
  }
  for (int i = 0; i < 1000 * 1000; ++i) ASSERT_EQ(grid->solid_angles[i], 0.0);
  qel_free_solid_angle(grid);
}

TEST(SolidAngleLookup, CellIsTheSameWhateverTheStepsGuess) {
  // Uneven axes, so a uniform guess misses the cell, and steps of other
  // grids (none, far too coarse, far too fine): the cell, and so the
  // value, must be those of the bracketing grid points.
  QelInputPtr input = qel_test_input({{{26}, {1.0}}});
  EngineInput engine(input.get());
  SyntheticGrid grid({0.1, 0.12, 0.2, 0.45, 0.5, 1.0}, {1e-5, 0.05, 0.1, 0.9, 1.2, pi / 2.0});
  auto rng = make_rng(3);
  const grid_steps own(grid.record);
  std::vector<grid_steps> guesses(4, own);
  guesses[1].r_per_cm = guesses[1].theta_per_rad = 0.0;
  guesses[2].r_per_cm *= 1e-3;
  guesses[2].theta_per_rad *= 1e-3;
  guesses[3].r_per_cm *= 1e3;
  guesses[3].theta_per_rad *= 1e3;
  for (const double r : {0.11, 0.2, 0.3, 0.47, 0.99}) {
    for (const double theta : {0.02, 0.1, 0.5, 1.0, 1.5}) {
      const vec3 point = point_at(r, theta);
      for (const grid_steps &steps : guesses) {
        const solid_angle_cell cell = locate_on_grid(grid.record, steps, engine.get(), point);
        ASSERT_GE(cell.p, 1);
        ASSERT_GE(cell.q, 1);
        EXPECT_TRUE(grid.r[cell.p - 1] < cell.r + 1e-12 && cell.r <= grid.r[cell.p] + 1e-12) << r;
        EXPECT_TRUE(grid.theta[cell.q - 1] < cell.theta + 1e-12 && cell.theta <= grid.theta[cell.q] + 1e-12) << theta;
        double value = -1.0, reference = -2.0;
        EXPECT_EQ(solid_angle_in_cell(grid.record, engine.get(), cell, value, rng.get()), 0);
        EXPECT_EQ(qel_get_solid_angle(grid.record, engine.get(), reference, rng.get(), point), 0);
        EXPECT_EQ(value, reference) << r << " " << theta;
        EXPECT_NEAR(value, SyntheticGrid::f(r, theta), 1e-9) << r << " " << theta;
      }
    }
  }
}
