// The threads' generator against GSL's own mt19937: bit-equal numbers for
// the same seed through every GSL call the engine makes, interleaved so
// that words and deviates share one stream across several refills.

#include <gsl/gsl_randist.h>
#include <gsl/gsl_rng.h>
#include <gtest/gtest.h>

#include <memory>

#include "common/random_stream.h"

namespace {

using handle = std::unique_ptr<gsl_rng, decltype(&gsl_rng_free)>;

handle allocated(const gsl_rng_type *type, unsigned long seed) {
  handle rng(gsl_rng_alloc(type), gsl_rng_free);
  gsl_rng_set(rng.get(), seed);
  return rng;
}

// Draws of every kind in a pattern that shifts against the block length.
void expect_same_stream(gsl_rng *ours, gsl_rng *reference, unsigned long seed) {
  for (int k = 0; k < 1500; ++k) {
    switch (k % 7) {
      case 0:
      case 4:
        ASSERT_EQ(gsl_rng_get(ours), gsl_rng_get(reference)) << "seed " << seed << " draw " << k;
        break;
      case 1:
        ASSERT_EQ(qelvox_main::uniform(ours), gsl_rng_uniform(reference)) << "seed " << seed << " draw " << k;
        break;
      case 2:
        ASSERT_EQ(gsl_rng_uniform_pos(ours), gsl_rng_uniform_pos(reference)) << "seed " << seed << " draw " << k;
        break;
      case 3:
        ASSERT_EQ(gsl_ran_gaussian_ziggurat(ours, 2.5), gsl_ran_gaussian_ziggurat(reference, 2.5))
            << "seed " << seed << " draw " << k;
        break;
      default:
        ASSERT_EQ(gsl_rng_uniform(ours), gsl_rng_uniform(reference)) << "seed " << seed << " draw " << k;
    }
  }
}

TEST(RandomStream, BlockGeneratorGivesGslsMt19937Numbers) {
  // 0 is GSL's 4357; 2^32 is not 0 but has no low bits, which GSL seeds
  // as 0 without the replacement.
  for (const unsigned long seed : {0UL, 1UL, 4357UL, 5489UL, 123456789UL, 0xffffffffUL, 0x100000000UL}) {
    handle ours = allocated(qelvox_main::mt19937_block_rng_type, seed);
    handle reference = allocated(gsl_rng_mt19937, seed);
    expect_same_stream(ours.get(), reference.get(), seed);
    // A generator's copy continues its stream.
    handle copy(gsl_rng_clone(ours.get()), gsl_rng_free);
    expect_same_stream(copy.get(), reference.get(), seed);
  }
}

TEST(RandomStream, ThreadStreamIsGslsMt19937) {
  for (const std::uint32_t seed : {0u, 42u, 0xfffffffeu}) {
    qelvox_main::rng_ptr ours = qelvox_main::make_mt19937(seed);
    handle reference = allocated(gsl_rng_mt19937, seed);
    expect_same_stream(ours.get(), reference.get(), seed);
  }
}

TEST(RandomStream, PeekShowsTheDeviatesToComeWithoutTakingThem) {
  qelvox_main::rng_ptr rng = qelvox_main::make_mt19937(7);
  handle reference = allocated(gsl_rng_mt19937, 7);
  int ahead_seen = 0;
  // Across several block ends, where a look far ahead cannot tell.
  for (int k = 0; k < 2000; ++k) {
    const double far = qelvox_main::peek_uniform(rng.get(), 2);
    const double next = qelvox_main::peek_uniform(rng.get());
    ASSERT_EQ(next, gsl_rng_uniform(reference.get())) << k;
    ASSERT_EQ(qelvox_main::uniform(rng.get()), next) << k;
    const double second = gsl_rng_uniform(reference.get());
    ASSERT_EQ(qelvox_main::uniform(rng.get()), second) << k;
    const double third = gsl_rng_uniform(reference.get());
    if (far >= 0.0) {
      ASSERT_EQ(far, third) << k;
      ++ahead_seen;
    }
    ASSERT_EQ(qelvox_main::uniform(rng.get()), third) << k;
  }
  EXPECT_GT(ahead_seen, 1900);
  // Another generator cannot tell.
  EXPECT_EQ(qelvox_main::peek_uniform(reference.get()), -1.0);
  EXPECT_EQ(qelvox_main::peek_uniform(reference.get(), 1), -1.0);
}

}  // namespace
