// MT19937 in blocks of 624 deviates.

#include "common/mt19937_block.h"

#include <algorithm>

namespace qelvox_main {

namespace {

// The refill as a vector loop where the machine has the instructions, the
// baseline otherwise, the loader choosing one on the machine at hand.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define QEL_MT_VECTOR_CLONES __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define QEL_MT_VECTOR_CLONES
#endif

std::uint32_t twisted(std::uint32_t upper, std::uint32_t lower, std::uint32_t far) {
  const std::uint32_t y = (upper & 0x80000000u) | (lower & 0x7fffffffu);
  return far ^ (y >> 1) ^ ((y & 1u) * 0x9908b0dfu);
}

QEL_MT_VECTOR_CLONES void next_block(std::uint32_t *s, double *deviates, int n, int m) {
  // The recurrence in its three ranges; the second reads what the first
  // wrote, n - m = 227 entries back, so each range may run a vector at a
  // time (asked for: the ranges' lengths are no multiples of a vector's).
#pragma omp simd safelen(227)
  for (int i = 0; i < n - m; ++i) s[i] = twisted(s[i], s[i + 1], s[i + m]);
#pragma omp simd safelen(227)
  for (int i = n - m; i < n - 1; ++i) s[i] = twisted(s[i], s[i + 1], s[i + m - n]);
  s[n - 1] = twisted(s[n - 1], s[0], s[m - 1]);
#pragma omp simd
  for (int i = 0; i < n; ++i) {
    std::uint32_t y = s[i];
    y ^= y >> 11;
    y ^= (y << 7) & 0x9d2c5680u;
    y ^= (y << 15) & 0xefc60000u;
    y ^= y >> 18;
    // y / 2^32, through y - 2^31 as a signed integer (whose conversion
    // has a vector instruction); every step is exact.
    deviates[i] = (static_cast<double>(static_cast<std::int32_t>(y ^ 0x80000000u)) + 0x1p31) * 0x1p-32;
  }
}

}  // namespace

mt19937_block::mt19937_block(std::uint32_t seed) {
  state_[0] = seed == 0 ? 4357u : seed;
  for (int i = 1; i < n; ++i)
    state_[static_cast<std::size_t>(i)] =
        1812433253u * (state_[static_cast<std::size_t>(i - 1)] ^ (state_[static_cast<std::size_t>(i - 1)] >> 30)) +
        static_cast<std::uint32_t>(i);
}

void mt19937_block::fill(double *u, int count) {
  while (count > 0) {
    if (next_ == n) refill();
    const int take = std::min(count, n - next_);
    std::copy_n(deviates_.begin() + next_, take, u);
    next_ += take;
    u += take;
    count -= take;
  }
}

void mt19937_block::refill() {
  next_block(state_.data(), deviates_.data(), n, m);
  next_ = 0;
}

}  // namespace qelvox_main
