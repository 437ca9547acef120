// The Mersenne Twister MT19937 with GSL's seeding (0 taken as 4357) and
// GSL's division by 2^32: the deviates GSL's mt19937 gives for the same
// seed, but made 624 at a time in loops the compiler can vectorise rather
// than one call through the library's handle per number.
#pragma once

#include <array>
#include <cstdint>

#include "qel_export.h"

namespace qelvox_main {

class mt19937_block {
 public:
  QEL_API explicit mt19937_block(std::uint32_t seed);
  // The next deviate in [0, 1).
  double operator()() {
    if (next_ == n) refill();
    return deviates_[static_cast<std::size_t>(next_++)];
  }
  // The next count deviates.
  QEL_API void fill(double *u, int count);

 private:
  static constexpr int n = 624, m = 397;
  QEL_API void refill();
  std::array<std::uint32_t, n> state_{};
  std::array<double, n> deviates_{};
  int next_ = n;
};

}  // namespace qelvox_main
