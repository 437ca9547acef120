// The engine's numeric helpers: interval search, Compton kinematics,
// trapezoid sampling, interpolation and the exported array helpers.

#include <gsl/gsl_rng.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "common/numeric.h"
#include "physics_db/table_computations.h"
#include "qel_main.h"
#include "qel_pht.h"

using namespace qelvox_aux;

namespace {

// One search on the three-entry grid. A start of 0 selects the overload without a start argument,
// and positions count from 1, with -1 for not found.
struct FindposCase {
  double x;
  int start;  // 0: no start
  int expected;
};

// The expected position is one less than the first entry, from the start on, that is not below x,
// and at least 1. So x = 2.0 on a grid point gives the interval beneath it, 1, and x = 0.5 below
// the grid also gives 1. Starting at 3, x = 1.5 stops at once at 3.0 and gives 2, although it lies
// in interval 1. A start of 4 is past the end and gives -1, as does x = 3.5.
TEST(Findpos, TableOfCases) {
  const std::vector<double> a{1.0, 2.0, 3.0};
  const FindposCase cases[] = {
      {0.5, 0, 1}, {2.0, 0, 1}, {3.5, 0, -1}, {1.0 + 1e-11, 0, 1}, {1.5, 3, 2},
      {3.0, 0, 2}, {2.5, 0, 2}, {1.5, 4, -1}, {2.5, 2, 2},
  };
  for (const FindposCase &c : cases) {
    const int got = c.start == 0 ? findpos(a, c.x) : findpos(a, c.x, c.start);
    EXPECT_EQ(got, c.expected) << "x = " << c.x << " start = " << c.start;
  }
}

TEST(Findpos, NanEntriesArePassedOver) {
  // Comparisons with NaN are false, so entry 2 cannot end the search; 3.0 does, giving 3 - 1 = 2.
  const std::vector<double> a{1.0, std::nan(""), 3.0};
  EXPECT_EQ(findpos(a, 1.5), 2);
}

TEST(Findpos, FastSearchAgreesOnInteractionGrids) {
  for (int Z : {1, 26, 82}) {
    const std::vector<double> grid = qelvox_data::interaction_probabilities(Z, 20000).energies;
    // Values below, near and beyond both ends of the grid; 0.10000000149011612 is lowe, the
    // single-precision 0.1 widened to double, so plain 0.1 falls just under it.
    std::vector<double> probes{0.05, 0.1, 0.10000000149011612, 100.0, 199.95, 200.0, 250.0};
    for (std::size_t i = 0; i < grid.size(); ++i) {
      probes.push_back(grid[i]);
      // Grid points test ties and midpoints test the inside of every interval.
      if (i + 1 < grid.size()) probes.push_back(0.5 * (grid[i] + grid[i + 1]));
    }
    // The grid carries a pair of energies at the edges of K to M5, so neighbouring points are very
    // close there and a shortcut is likeliest to pick the wrong one.
    for (int shell = 0; shell <= 8; ++shell) {
      const double edge = pht::EdgeEnergy(Z, shell);
      for (double d : {-2e-5, -1e-5, -5e-6, 0.0, 5e-6, 1e-5, 2e-5}) probes.push_back(edge + d);
    }
    for (double x : probes) ASSERT_EQ(findpos_fast(grid, x), findpos(grid, x)) << "Z " << Z << " x " << x;
  }
}

TEST(ComptonKinematics, LimitsAndRoundTrip) {
  // At zero angle a non-zero momentum has no solution, which is reported as exactly 0.
  EXPECT_EQ(qel_get_energy_from_q(20.0, 1.0, 0.0), 0.0);
  const double theta = 1.2;
  // With q = 0 the electron is at rest and the Compton formula applies: 20 keV through 1.2 rad
  // leaves about 19.51 keV.
  const double free_electron = 20.0 / (1.0 + 20.0 * (1.0 - std::cos(theta)) / 510.9989013671875);
  EXPECT_DOUBLE_EQ(qel_get_energy_from_q(20.0, 0.0, theta), free_electron);

  for (double t : {0.3, 1.2, 2.8}) {
    // These energies lie on both sides of the free-electron energy, where q changes sign: at 1.2
    // rad 19.5 is just below it and 19.99 above.
    for (double scattered : {12.0, 18.0, 19.5, 19.99}) {
      const double q = qel_get_q_from_energy(20.0, scattered, t);
      const double back = qel_get_energy_from_q(20.0, q, t);
      // A positive product means both momenta have the same sign, so the inverse did not return
      // the energy belonging to -q.
      EXPECT_GT(q * qel_get_q_from_energy(20.0, back, t), 0.0) << t << " " << scattered;
      EXPECT_NEAR(back, scattered, 1e-9 * scattered);
    }
  }
}

TEST(ComptonKinematics, QimaxIsTheMomentumOfTheLeastEnergeticEjection) {
  for (int Z : {6, 29, 82}) {
    const double edge = pht::EdgeEnergy(Z, 0);
    // Below the edge the photon cannot eject the electron, and the limit is exactly 0.
    EXPECT_EQ(qel_get_qimax(edge * 0.99, Z, 0, 1.0), 0.0);
    const double E = edge + 30.0;
    // A photon scattered with E - edge has given up just the binding energy, so its momentum is
    // the limit.
    EXPECT_NEAR(qel_get_qimax(E, Z, 0, 1.0), qel_get_q_from_energy(E, E - edge, 1.0), 1e-9);
  }
}

TEST(TrapezoidSampler, RefusesAnEmptyInterval) {
  qel_ran_trap_workspace ws;
  testing::internal::CaptureStderr();
  EXPECT_EQ(qel_ran_trap_workspace_init(2.0, 2.0, 1.0, 1.0, ws), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error in qel_trap_dist_workspace_init: x1 >= x2\n");
}

// The inverse of the cumulative distribution of the trapezoid density.
TEST(TrapezoidSampler, InverseMatchesTheAnalyticDistribution) {
  struct Case {
    double x1, x2, y1, y2;
  } cases[] = {{0.0, 1.0, 0.0, 1.0}, {2.0, 5.0, 1.0, 1.0}, {10.0, 12.0, 3.0, 0.5}, {1.0, 1.5, 0.0, 0.0 + 1e-3}};
  for (const Case &c : cases) {
    qel_ran_trap_workspace ws;
    ASSERT_EQ(qel_ran_trap_workspace_init(c.x1, c.x2, c.y1, c.y2, ws), 1);
    const double m = (c.y2 - c.y1) / (c.x2 - c.x1);
    const double area = 0.5 * (c.y1 + c.y2) * (c.x2 - c.x1);
    // The tolerance grows with x2² times the slope, since terms measured from the origin can far
    // exceed the area: for 10 to 12 they reach 180 against an area of 3.5.
    EXPECT_NEAR(ws.denom, area, 1e-12 * (1.0 + std::fabs(area) + c.x2 * c.x2 * std::fabs(m)));
    for (double u : {0.0, 0.1, 0.5, 0.9, 1.0}) {
      const double x = qel_ran_trap_inverse(ws, u);
      const double d = x - c.x1;
      // Integrating the density from x1 to x must give back u. For the flat case on 2 to 5, u =
      // 0.5 gives x = 3.5, and 1.5 / 3 = 0.5.
      EXPECT_NEAR((c.y1 * d + 0.5 * m * d * d) / area, u, 1e-9);
    }
  }
  qel_ran_trap_workspace ws;
  qel_ran_trap_workspace_init(0.0, 1.0, 0.0, 1.0, ws);
  EXPECT_NEAR(qel_ran_trap_inverse(ws, 0.25), 0.5, 1e-15);  // density 2x: x = sqrt(u)
}

// A deviate of exactly 0 (or the largest below 1) at a wide offset from the
// origin: the root must stay inside the interval, for every realistic one.
TEST(TrapezoidSampler, ExtremeDeviatesStayInsideTheInterval) {
  for (double x1 = 1.0; x1 < 200.0; x1 += 0.37) {
    for (double width : {1e-3, 0.01, 0.1, 1.0}) {
      for (double y1 : {0.0, 1e-6, 1.0, 1e10}) {
        for (double y2 : {0.0, 2e-6, 0.5, 3e10}) {
          // Two zero heights enclose no area, so there is no distribution to invert.
          if (y1 == 0.0 && y2 == 0.0) continue;
          qel_ran_trap_workspace ws;
          ASSERT_EQ(qel_ran_trap_workspace_init(x1, x1 + width, y1, y2, ws), 1);
          // 1 - 2^-32 is the largest deviate GSL's mt19937 returns; 1.0 itself goes one step
          // beyond.
          for (double u : {0.0, 1e-300, 0.5, 1.0 - std::ldexp(1.0, -32), 1.0}) {
            const double x = qel_ran_trap_inverse(ws, u);
            ASSERT_GE(x, ws.x1) << x1 << " " << width << " " << y1 << " " << y2 << " " << u;
            ASSERT_LE(x, ws.x2) << x1 << " " << width << " " << y1 << " " << y2 << " " << u;
          }
          // A zero deviate must give the lower bound exactly, not merely a value inside the
          // interval.
          EXPECT_EQ(qel_ran_trap_inverse(ws, 0.0), x1);
        }
      }
    }
  }
}

TEST(TrapezoidSampler, DrawsFollowTheDensity) {
  // The smart pointer frees the generator even when a failed ASSERT leaves the test early.
  std::unique_ptr<gsl_rng, decltype(&gsl_rng_free)> rng(gsl_rng_alloc(gsl_rng_mt19937), gsl_rng_free);
  gsl_rng_set(rng.get(), 12345);
  struct Case {
    // The mean is 2 + 3·(y1 + 2·y2) / (3·(y1 + y2)), so heights 0 and 1 give 4.
    double y1, y2, mean;  // on [2, 5]
  } cases[] = {{1.0, 1.0, 3.5}, {0.0, 1.0, 4.0}, {1.0, 0.0, 3.0}};
  for (const Case &c : cases) {
    qel_ran_trap_workspace ws;
    qel_ran_trap_workspace_init(2.0, 5.0, c.y1, c.y2, ws);
    const int n = 40000;
    double sum = 0.0;
    for (int i = 0; i < n; ++i) {
      const double x = qel_ran_trap(rng.get(), ws);
      ASSERT_GE(x, 2.0);
      ASSERT_LE(x, 5.0);
      sum += x;
    }
    // Four standard errors, about 0.017 for 40000 draws; the fixed seed makes the outcome
    // repeatable.
    EXPECT_NEAR(sum / n, c.mean, 4.0 * 0.87 / std::sqrt(n));  // sigma below 0.87 on [2, 5]
  }
}

TEST(Interpolation, BilinearReproducesBilinearFunctions) {
  const std::vector<double> a1{0.0, 1.0, 3.0}, a2{-1.0, 2.0};
  Array2D<double> t({3, 2});
  // Linear in each variable separately, so interpolation is exact up to rounding even on uneven
  // grids.
  auto f = [](double x, double y) { return 1.0 + 2.0 * x + 3.0 * y + 4.0 * x * y; };
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 2; ++j) t(i, j) = f(a1[i - 1], a2[j - 1]);
  int p1 = 0, p2 = 0;
  EXPECT_NEAR(bilinear_interpolation(t, a1, a2, 2.2, 0.5, p1, p2), f(2.2, 0.5), 1e-12);
  // The call leaves the 1-based lower grid positions here: 2.2 lies between entries 2 and 3 of a1.
  EXPECT_EQ(p1, 2);
  EXPECT_EQ(p2, 1);
  EXPECT_DOUBLE_EQ(interpolate_simple({1.0, 10.0}, {3.0, 20.0}, 2.0), 15.0);
  // Beyond the second point the line is extended: 10 + 5·(5 - 1) = 30.
  EXPECT_DOUBLE_EQ(interpolate_simple({1.0, 10.0}, {3.0, 20.0}, 5.0), 30.0);
}

TEST(InterpolationDeathTest, BilinearRefusesMismatchAndValuesBeyondTheGrid) {
  const std::vector<double> a1{0.0, 1.0}, a2{0.0, 1.0}, a3{0.0, 1.0, 2.0};
  Array2D<double> t({2, 2});
  // The call ends the process, so it runs in a child whose exit code and stderr are checked. Here
  // a3 has three entries for an extent of 2.
  EXPECT_EXIT(
      {
        int p1 = 0;
        int p2 = 0;
        bilinear_interpolation(t, a3, a2, 0.5, 0.5, p1, p2);
      },
      testing::ExitedWithCode(1), "Array dimensions mismatch in bilinear interpolation");
  // 1.5 is past the last entry of a1, where findpos finds no interval.
  EXPECT_EXIT(
      {
        int p1 = 0;
        int p2 = 0;
        bilinear_interpolation(t, a1, a2, 1.5, 0.5, p1, p2);
      },
      testing::ExitedWithCode(1), "Invalid result for findpos bilinear interpolation -> pos_1:");
}

TEST(ArrayHelpers, MinMaxSumAndCompare) {
  const double big = std::numeric_limits<double>::max();
  double values[] = {std::nan(""), 2.0, 1.0};
  EXPECT_EQ(qel_minval_double(values, 3), 1.0);
  EXPECT_EQ(qel_maxval_double(values, 3), 2.0);
  // An empty range leaves the starting extreme, which any finite value would replace or equal.
  EXPECT_EQ(qel_minval_double(values, 0), big);
  EXPECT_EQ(qel_maxval_double(values, 0), -big);
  double nans[] = {std::nan(""), std::nan("")};
  EXPECT_TRUE(std::isnan(qel_minval_double(nans, 2)));
  EXPECT_TRUE(std::isnan(qel_maxval_double(nans, 2)));
  EXPECT_EQ(qel_maxloc_double(nans, 2), 0);
  double three[] = {1.0, 3.0, 3.0};
  // Ties go to the first maximum, and this position counts from 0, unlike those of findpos.
  EXPECT_EQ(qel_maxloc_double(three, 3), 1);
  EXPECT_EQ(qel_maxloc_double(three, 0), -1);
  EXPECT_EQ(qel_sum_double(three, 3), 7.0);
  // A negative length counts as empty.
  EXPECT_EQ(qel_sum_double(three, -1), 0.0);
  qel_scale_double(three, 3, 2.0);
  EXPECT_EQ(three[2], 6.0);
  qel_add_val_to_array_double(three, 3, 1.0);
  // Both helpers work in place: 1.0 was doubled to 2.0, then raised by 1.
  EXPECT_EQ(three[0], 3.0);
  int ints[] = {2147483647, 1};
  // The sum wraps around to the smallest int, written as a difference because 2147483648 does not
  // fit an int.
  EXPECT_EQ(qel_sum_int(ints, 2), -2147483647 - 1);

  const double a = 1.0, b = 2.0, nan = std::nan("");
  EXPECT_EQ(c_double_cmp(&a, &b), -1);
  EXPECT_EQ(c_double_cmp(&b, &a), 1);
  // NaN is neither smaller nor larger, so it compares as equal.
  EXPECT_EQ(c_double_cmp(&a, &nan), 0);
  const int i1 = 5, i2 = 7;
  EXPECT_LT(c_int_cmp(&i1, &i2), 0);

  double v[] = {3.0, 0.0, 4.0};
  EXPECT_EQ(qel_norm_double(v, 3), 5.0);
  qel_normalize_vector_double(v, 3);
  EXPECT_DOUBLE_EQ(v[2], 0.8);
  // A null pointer must be accepted.
  qel_deallocate(nullptr);
}

}  // namespace
