// MT19937 in blocks of 624 numbers.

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

QEL_MT_VECTOR_CLONES void next_block(std::uint32_t *s, std::uint32_t *words, int n, int m) {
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
    words[i] = y;
  }
}

QEL_MT_VECTOR_CLONES void to_deviates(const std::uint32_t *words, double *deviates, int n) {
  // y / 2^32, through y - 2^31 as a signed integer (whose conversion has a
  // vector instruction); every step is exact.
#pragma omp simd
  for (int i = 0; i < n; ++i)
    deviates[i] = (static_cast<double>(static_cast<std::int32_t>(words[i] ^ 0x80000000u)) + 0x1p31) * 0x1p-32;
}

}  // namespace

void mt19937_words::seed(unsigned long seed) {
  if (seed == 0) seed = 4357;
  state[0] = static_cast<std::uint32_t>(seed & 0xffffffffUL);
  for (int i = 1; i < n; ++i)
    state[static_cast<std::size_t>(i)] =
        1812433253u * (state[static_cast<std::size_t>(i - 1)] ^ (state[static_cast<std::size_t>(i - 1)] >> 30)) +
        static_cast<std::uint32_t>(i);
  next = n;
}

void mt19937_words::refill() {
  next_block(state.data(), words.data(), n, m);
  next = 0;
}

mt19937_block::mt19937_block(std::uint32_t seed) { generator_.seed(seed); }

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
  generator_.refill();
  to_deviates(generator_.words.data(), deviates_.data(), n);
  next_ = 0;
}

}  // namespace qelvox_main
