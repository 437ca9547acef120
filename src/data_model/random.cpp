// Seeds for the per-thread generators, drawn from GLib's system-seeded
// generator. A fresh generator per value keeps the call safe from any thread.

#include <glib.h>

#include <mutex>

#include "qel_random.h"

extern "C" {

int qel_start_random_acquisition(void) { return 1; }
int qel_end_random_acquisition(void) { return 1; }

int qel_get_random_numbers(uint32_t *numbers, long int n) {
  static std::mutex seeding;
  std::lock_guard<std::mutex> lock(seeding);
  for (long int i = 0; i < n; i++) {
    GRand *generator = g_rand_new();
    numbers[i] = g_rand_int(generator);
    g_rand_free(generator);
  }
  return 1;
}

}  // extern "C"
