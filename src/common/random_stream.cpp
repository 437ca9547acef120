// One Mersenne Twister stream per thread.

#include "common/random_stream.h"

#include "common/fatal.h"

namespace qelvox_main {

namespace {

mt19937_words &words_of(void *state) { return *static_cast<mt19937_words *>(state); }

void block_set(void *state, unsigned long seed) { words_of(state).seed(seed); }
unsigned long block_get(void *state) { return words_of(state)(); }
// As GSL's mt19937: the word divided by 2^32.
double block_get_double(void *state) { return words_of(state)() * 0x1p-32; }

// gsl_rng_alloc obtains the state as raw bytes of the size given here and runs no constructor; it
// is block_set that makes those bytes a usable generator. The two numbers are the largest and
// smallest word.
const gsl_rng_type block_type = {"mt19937_block", 0xffffffffUL,     0, sizeof(mt19937_words), &block_set,
                                 &block_get,      &block_get_double};

}  // namespace

// Also the generator's identity: uniform and peek_uniform compare rng->type with this address
// before casting the state.
const gsl_rng_type *const mt19937_block_rng_type = &block_type;

rng_ptr make_mt19937(std::uint32_t seed) {
  gsl_rng *rng = gsl_rng_alloc(mt19937_block_rng_type);
  if (rng == nullptr) fatal({"Allocation would exceed memory limit"});
  gsl_rng_set(rng, seed);
  return rng_ptr(rng);
}

}  // namespace qelvox_main
