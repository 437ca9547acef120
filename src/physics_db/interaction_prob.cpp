// Allocation of an interaction-probability table on a given energy grid.

#include <algorithm>

#include "physics_db/tables.h"

namespace qelvox_aux {

void assign_interaction_prob(interaction_prob &ip, std::span<const double> grid) {
  const long n = static_cast<long>(grid.size());
  ip.energies.resize({n});
  std::copy(grid.begin(), grid.end(), ip.energies.data());
  ip.rayl_and_compt.resize({n, 2});
}

}  // namespace qelvox_aux
