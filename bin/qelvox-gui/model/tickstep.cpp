#include "tickstep.h"

#include <cmath>

namespace {

constexpr double smallest_range = 1e-10;
constexpr double step_without_rule = 1.0;
// From 1e-10 up to the largest finite double: 10^308 fits into every
// finite range at most 9 times, so the loop ends within these steps.
constexpr int smallest_exponent = -10;
constexpr int largest_exponent = 308;

}  // namespace

double get_tickstep(double xmin, double xmax) {
  const double range = xmax - xmin;
  if (!std::isfinite(range) || range < smallest_range) return step_without_rule;
  for (int exponent = smallest_exponent; exponent <= largest_exponent; exponent++) {
    // Each power computed afresh: repeated multiplication by 10 drifts
    // off the exact power and moves the boundary cases (a range of 10).
    const double step = std::pow(10.0, exponent);
    // The count stays a double: an int overflows for every range above
    // 0.2147 at the first step.
    const double count = std::floor(range / step);
    if (count < 1.0 || count > 9.0) continue;
    if (count == 1.0) return step / 5.0;
    if (count == 2.0) return step / 2.0;
    return step;
  }
  return step_without_rule;
}
