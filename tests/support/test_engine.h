#ifndef QELVOX_TESTS_SUPPORT_TEST_ENGINE_H
#define QELVOX_TESTS_SUPPORT_TEST_ENGINE_H

// The engine's side of a test input: a seeded random-number generator and
// the prepared engine record of a core-library input, both released at
// the end of their scope.

#include <gsl/gsl_rng.h>

#include <memory>

#include "engine/input/engine_input.h"

struct RngDeleter {
  void operator()(gsl_rng *rng) const { gsl_rng_free(rng); }
};
using Rng = std::unique_ptr<gsl_rng, RngDeleter>;

inline Rng make_rng(unsigned long seed) {
  Rng rng(gsl_rng_alloc(gsl_rng_mt19937));
  gsl_rng_set(rng.get(), seed);
  return rng;
}

// The engine record of a core input, prepared, released at the end.
struct EngineInput {
  qel_inputFPtr handle = nullptr;
  explicit EngineInput(::qel_input *input) {
    qel_input_C2F(input, &handle);
    qel_init_input(&handle);
  }
  ~EngineInput() { qel_free_input_F(&handle); }
  EngineInput(const EngineInput &) = delete;
  EngineInput &operator=(const EngineInput &) = delete;
  const qelvox_aux::qel_input &get() const { return *qelvox_aux::from_handle(handle); }
};

#endif
