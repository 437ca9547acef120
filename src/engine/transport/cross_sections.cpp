#include "engine/transport/cross_sections.h"

#include <array>
#include <bitset>

#include "physics_db/tables.h"
#include "qel_pht.h"

namespace qelvox_main {

namespace {

using qelvox_aux::max_atomic_number;
constexpr int n_shells = 9;  // K to M5

// One value per element, valid for the energy last asked.
template <int N>
struct memo {
  double energy = -1.0;
  std::array<double, (max_atomic_number + 1) * N> value{};
  std::bitset<(max_atomic_number + 1) * N> known;

  template <class Compute>
  double get(int slot, double at, Compute compute) {
    if (at != energy) {
      energy = at;
      known.reset();
    }
    if (!known[slot]) {
      value[slot] = compute();
      known.set(slot);
    }
    return value[slot];
  }
};

bool in_table(int Z) { return Z >= 1 && Z <= max_atomic_number; }

}  // namespace

double total_cross_section(int Z, double energy) {
  if (!in_table(Z)) return pht::CS_Total_Kissel(Z, energy);
  thread_local memo<1> cache;
  return cache.get(Z, energy, [&] { return pht::CS_Total_Kissel(Z, energy); });
}

double photo_total_cross_section(int Z, double energy) {
  if (!in_table(Z)) return pht::CS_Photo_Total(Z, energy);
  thread_local memo<1> cache;
  return cache.get(Z, energy, [&] { return pht::CS_Photo_Total(Z, energy); });
}

double photo_partial_cross_section(int Z, int shell, double energy) {
  if (!in_table(Z) || shell < 0 || shell >= n_shells) return pht::CS_Photo_Partial(Z, shell, energy);
  thread_local memo<n_shells> cache;
  return cache.get(Z * n_shells + shell, energy, [&] { return pht::CS_Photo_Partial(Z, shell, energy); });
}

}  // namespace qelvox_main
