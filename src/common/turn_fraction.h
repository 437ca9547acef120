// The cosine and sine of an azimuth given as a fraction u of a full turn,
// phi = 2 pi u: the transport and forced detection draw their azimuths
// that way, and libm's sincos of an arbitrary argument spends most of its
// time on the general range reduction that u makes exact.
#pragma once

#include <array>
#include <cmath>
#include <numbers>

namespace qelvox_main {

// cos and sin of 2 pi u for u in [0, 1]. The turn is split exactly at the
// nearest quarter q / 4 (u - q / 4 is exact by Sterbenz' lemma, |u - q/4|
// <= 1/8), the rest a = 2 pi (u - q / 4), |a| <= pi / 4 plus an ulp, goes
// through the Taylor series of sin and cos up to a^15 and a^16 (the first
// terms left out stay below 5e-17), and the quarter turns swap and negate
// the two. Within a few units in the last place of cos(2 pi u) and
// sin(2 pi u) as libm gives them.
inline std::array<double, 2> cos_sin_of_turn_fraction(double u) {
  constexpr double two_pi = 6.283185307179586476925286766559;
  const int q = static_cast<int>(4.0 * u + 0.5);
  const double a = two_pi * (u - 0.25 * q);
  const double a2 = a * a;
  // 1/n! for n = 2..16.
  constexpr double f2 = 1.0 / 2.0, f3 = f2 / 3.0, f4 = f3 / 4.0, f5 = f4 / 5.0, f6 = f5 / 6.0, f7 = f6 / 7.0,
                   f8 = f7 / 8.0, f9 = f8 / 9.0, f10 = f9 / 10.0, f11 = f10 / 11.0, f12 = f11 / 12.0, f13 = f12 / 13.0,
                   f14 = f13 / 14.0, f15 = f14 / 15.0, f16 = f15 / 16.0;
  const double s = a + a * a2 * (-f3 + a2 * (f5 + a2 * (-f7 + a2 * (f9 + a2 * (-f11 + a2 * (f13 + a2 * -f15))))));
  const double c =
      1.0 + a2 * (-f2 + a2 * (f4 + a2 * (-f6 + a2 * (f8 + a2 * (-f10 + a2 * (f12 + a2 * (-f14 + a2 * f16)))))));
  switch (q & 3) {
    case 0:
      return {c, s};
    case 1:
      return {-s, c};
    case 2:
      return {-c, -s};
    default:
      return {s, -c};
  }
}

// sin(2 pi u) alone, for u in [0, 1), without a branch: the solid-angle
// grid calls it in loops the compiler vectorises, which the quarter-turn
// switch above would keep scalar. u is folded exactly onto
// [-1/4, 1/4] of a turn (sin(2 pi u) = sin(2 pi (1/2 - u)), and that of
// a quarter turn beyond mirrored back), where the Taylor series to x^21
// is exact to 2e-18.
inline double sin_of_turn(double u) {
  double q = 0.5 - u;
  const double mirrored = std::copysign(0.5, q) - q;
  q = std::fabs(q) > 0.25 ? mirrored : q;
  const double x = 2.0 * std::numbers::pi * q;
  const double x2 = x * x;
  // 1/n! for odd n from 21 down to 3, alternating signs.
  double p = 1.0 / 51090942171709440000.0;
  p = p * x2 - 1.0 / 121645100408832000.0;
  p = p * x2 + 1.0 / 355687428096000.0;
  p = p * x2 - 1.0 / 1307674368000.0;
  p = p * x2 + 1.0 / 6227020800.0;
  p = p * x2 - 1.0 / 39916800.0;
  p = p * x2 + 1.0 / 362880.0;
  p = p * x2 - 1.0 / 5040.0;
  p = p * x2 + 1.0 / 120.0;
  p = p * x2 - 1.0 / 6.0;
  return x + x * x2 * p;
}

}  // namespace qelvox_main
