// The random generator handles: one Mersenne Twister stream per thread.
#pragma once

#include <gsl/gsl_rng.h>

#include <cstdint>
#include <memory>

#include "common/mt19937_block.h"
#include "qel_export.h"

namespace qelvox_main {

// GSL's mt19937 as a generator of GSL's: the same numbers for the same
// seed, through gsl_rng_get, gsl_rng_uniform and every distribution built
// on them, made a block at a time (its state is an mt19937_words).
QEL_API extern const gsl_rng_type *const mt19937_block_rng_type;

// Owning handle of one thread's Mersenne Twister stream.
struct gsl_rng_deleter {
  void operator()(gsl_rng *rng) const { gsl_rng_free(rng); }
};
using rng_ptr = std::unique_ptr<gsl_rng, gsl_rng_deleter>;
QEL_API rng_ptr make_mt19937(std::uint32_t seed);

// Uniform deviate in [0, 1): the block generator's next word read here
// rather than through the handle's function pointer.
inline double uniform(gsl_rng *rng) {
  if (rng->type == mt19937_block_rng_type) return (*static_cast<mt19937_words *>(rng->state))() * 0x1p-32;
  return gsl_rng_uniform(rng);
}

// The deviate the next uniform(rng) returns, left for it, so that a table
// cell it selects can be fetched early; -1 when the generator is not the
// block generator and cannot tell.
inline double peek_uniform(gsl_rng *rng) {
  if (rng->type == mt19937_block_rng_type) return static_cast<mt19937_words *>(rng->state)->peek() * 0x1p-32;
  return -1.0;
}
// The same for the deviate after the next ahead ones; -1 also when it is
// not made yet (the generator's block ends before it).
inline double peek_uniform(gsl_rng *rng, int ahead) {
  std::uint32_t word = 0;
  if (rng->type == mt19937_block_rng_type && static_cast<mt19937_words *>(rng->state)->peek_ahead(ahead, word))
    return word * 0x1p-32;
  return -1.0;
}

}  // namespace qelvox_main
