// The Mersenne Twister MT19937 with GSL's seeding (0 taken as 4357) and
// GSL's division by 2^32: the numbers GSL's mt19937 gives for the same
// seed, but made 624 at a time in loops the compiler can vectorise rather
// than one call through the library's handle per number.
#pragma once

#include <array>
#include <cstdint>

#include "qel_export.h"

namespace qelvox_main {

// The generator's state and its tempered 32-bit output, a block at a
// time. A plain record without pointers, so that a copy of its bytes is a
// copy of the stream (GSL keeps it so as a generator's state).
struct mt19937_words {
  static constexpr int n = 624, m = 397;
  std::array<std::uint32_t, n> state;
  std::array<std::uint32_t, n> words;
  int next;

  // GSL's seeding: 0 is taken as 4357, then the seed's low 32 bits.
  QEL_API void seed(unsigned long seed);
  // The next tempered word.
  std::uint32_t operator()() {
    if (next == n) refill();
    return words[static_cast<std::size_t>(next++)];
  }
  // The word the next call returns, left for it.
  std::uint32_t peek() {
    if (next == n) refill();
    return words[static_cast<std::size_t>(next)];
  }
  // Whether the word ahead calls after the next one is made already, and
  // if so that word (peek() for ahead 0).
  bool peek_ahead(int ahead, std::uint32_t &word) const {
    if (next + ahead >= n) return false;
    word = words[static_cast<std::size_t>(next + ahead)];
    return true;
  }
  QEL_API void refill();
};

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
  static constexpr int n = mt19937_words::n;
  QEL_API void refill();
  mt19937_words generator_{};
  std::array<double, n> deviates_{};
  int next_ = n;
};

}  // namespace qelvox_main
