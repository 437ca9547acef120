// The block generator against GSL's mt19937: the same deviates for the
// same seed, 0 (GSL's default seed) and the largest included, whether
// taken one at a time or in runs that straddle its refills.

#include <gsl/gsl_rng.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "common/mt19937_block.h"

namespace {

TEST(Mt19937Block, GivesGslsDeviatesForTheSameSeed) {
  for (const std::uint32_t seed : {5489u, 0u, 0xffffffffu}) {
    gsl_rng *reference = gsl_rng_alloc(gsl_rng_mt19937);
    gsl_rng_set(reference, seed);
    qelvox_main::mt19937_block block(seed);
    std::vector<double> run(1000);
    for (int round = 0; round < 3; ++round) {
      for (int k = 0; k < 700; ++k) ASSERT_EQ(block(), gsl_rng_uniform(reference)) << "seed " << seed;
      block.fill(run.data(), static_cast<int>(run.size()));
      for (double u : run) ASSERT_EQ(u, gsl_rng_uniform(reference)) << "seed " << seed;
    }
    gsl_rng_free(reference);
  }
}

}  // namespace
