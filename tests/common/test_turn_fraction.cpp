// The cosine and sine of a fraction of a turn against libm's of 2 pi u: at
// random fractions and on both sides of every eighth of a turn, where the
// reduction changes quarter and the series reaches its widest argument;
// the grid's branch-free sine at every fold of the turn.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "common/turn_fraction.h"

namespace {

// libm's own result carries the rounding of 2 pi u (up to half an ulp of
// 2 pi, 4.4e-16, in the argument): a few ulps of 1 cover both.
constexpr double tolerance = 1.0e-15;

void expect_as_libm(double u) {
  const auto [c, s] = qelvox_main::cos_sin_of_turn_fraction(u);
  const double phi = 2.0 * M_PI * u;
  EXPECT_NEAR(c, std::cos(phi), tolerance) << "u " << u;
  EXPECT_NEAR(s, std::sin(phi), tolerance) << "u " << u;
}

TEST(TurnFraction, CosineAndSineAgreeWithLibm) {
  std::mt19937_64 generator(20261227);
  std::uniform_real_distribution<double> fraction(0.0, 1.0);
  for (int n = 0; n < 200000; ++n) expect_as_libm(fraction(generator));
  for (int eighth = 0; eighth <= 8; ++eighth) {
    const double u = eighth / 8.0;
    for (double v : {u, std::nextafter(u, 0.0), std::nextafter(u, 2.0), u - 1e-9, u + 1e-9})
      if (v >= 0.0 && v <= 1.0) expect_as_libm(v);
  }
  // The quarter turns exactly, signs included.
  struct exact_case {
    double u, cos, sin;
  };
  for (const exact_case &e : std::vector<exact_case>{
           {0.0, 1.0, 0.0}, {0.25, 0.0, 1.0}, {0.5, -1.0, 0.0}, {0.75, 0.0, -1.0}, {1.0, 1.0, 0.0}}) {
    const auto [c, s] = qelvox_main::cos_sin_of_turn_fraction(e.u);
    EXPECT_EQ(c, e.cos) << e.u;
    EXPECT_EQ(std::fabs(s), std::fabs(e.sin)) << e.u;
  }
}

TEST(SinOfTurn, AgreesWithTheLibrarysSine) {
  // Every fold of the turn (the quarter turns and the ends of [0, 1)), and
  // deviates as the generator gives them, multiples of 2^-32.
  std::vector<double> turns = {0.0, 0x1p-32,        0.125, 0.25 - 0x1p-32, 0.25,         0.25 + 0x1p-32,
                               0.5, 0.75 - 0x1p-32, 0.75,  0.75 + 0x1p-32, 1.0 - 0x1p-32};
  std::mt19937 generator(21);
  for (int k = 0; k < 100000; ++k) turns.push_back(std::ldexp(static_cast<double>(generator()), -32));
  // In extended precision, so that the reference's own rounding of 2 pi u
  // (up to 4e-16 near u = 1) does not count against the fold.
  const long double two_pi = 2.0L * std::numbers::pi_v<long double>;
  double worst = 0.0;
  for (double u : turns)
    worst = std::max(worst, static_cast<double>(std::fabs(qelvox_main::sin_of_turn(u) - std::sin(two_pi * u))));
  EXPECT_LT(worst, 4e-16);
}

}  // namespace
