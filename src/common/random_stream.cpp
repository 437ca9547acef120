// One Mersenne Twister stream per thread.

#include "common/random_stream.h"

#include "common/fatal.h"

namespace qelvox_main {

rng_ptr make_mt19937(std::uint32_t seed) {
  gsl_rng *rng = gsl_rng_alloc(gsl_rng_mt19937);
  if (rng == nullptr) fatal({"Allocation would exceed memory limit"});
  gsl_rng_set(rng, seed);
  return rng_ptr(rng);
}

}  // namespace qelvox_main
