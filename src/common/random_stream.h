// The random generator handles: one Mersenne Twister stream per thread.
#pragma once

#include <gsl/gsl_rng.h>

#include <cstdint>
#include <memory>

#include "qel_export.h"

namespace qelvox_main {

// Owning handle of one thread's Mersenne Twister stream.
struct gsl_rng_deleter {
  void operator()(gsl_rng *rng) const { gsl_rng_free(rng); }
};
using rng_ptr = std::unique_ptr<gsl_rng, gsl_rng_deleter>;
QEL_API rng_ptr make_mt19937(std::uint32_t seed);

// Uniform deviate in [0, 1).
inline double uniform(gsl_rng *rng) { return gsl_rng_uniform(rng); }

}  // namespace qelvox_main
