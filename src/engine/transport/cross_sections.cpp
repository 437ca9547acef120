#include "engine/transport/cross_sections.h"

#include <algorithm>
#include <bitset>
#include <cstdint>

#include "physics_db/table_computations.h"
#include "physics_db/tables.h"
#include "qel_pht.h"

namespace qelvox_main {

namespace {

using qelvox_aux::max_atomic_number;

// The cell of the run's table of element Z at the energy last asked for
// it, per thread: one interaction asks for several values of one element
// at one energy (the photoabsorption's total and its shells, forced
// detection's vacancy cross sections), each of which would else search
// the table and take a logarithm again.
struct located_cell {
  std::uint64_t tables = 0;  // serial of the tables
  double energy = -1.0;
  bool found = false;
  cross_section_tables::cursor at;
};

// An element's last two cells: forced detection asks at every interaction
// for values at the energy a photon scattered towards the detector would
// have, between the look-ups at the photon's own energy.
struct element_cells {
  std::array<located_cell, 2> way;
  int newest = 0;
};

// The running sums of the shells' shares of the photoabsorption cross
// section of one element at one energy, K..known, extended as draws need
// them. Kept apart from the located cells, which every look-up at another
// energy moves: the primary photons of a line source are absorbed at one
// energy, while their offspring and forced detection ask for others.
struct shell_shares {
  std::uint64_t tables = 0;  // serial of the tables, 0 for the library
  double energy = -1.0;
  bool tabulated = false;
  int known = -1;
  double photo_total = 0.0;
  cross_section_tables::cursor at;  // the tables' cell, when tabulated
  std::array<double, n_tabulated_shells> sums{};
};

// The calling thread's tables and its cells, in one record: a thread-local
// object of a shared library costs a call to reach, once per function.
struct thread_lookups {
  const cross_section_tables *tables = nullptr;
  std::array<element_cells, max_atomic_number + 1> cells;
  std::array<shell_shares, max_atomic_number + 1> shares;
};
thread_local thread_lookups thread_state;

// The calling thread's record, its address taken once per look-up: named
// directly, the compiler recomputes a thread-local's address (a call into
// the dynamic loader) at each use rather than keep it in a register.
[[gnu::noinline]] thread_lookups &this_thread() { return thread_state; }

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

// The cursor of element Z at energy, or nullptr when the run's tables do
// not cover it. It stays valid over the next look-up of Z at another
// energy, which takes the other way.
const cross_section_tables::cursor *located(thread_lookups &state, int Z, double energy) {
  const cross_section_tables *tables = state.tables;
  if (tables == nullptr || !in_table(Z)) return nullptr;
  element_cells &cells = state.cells[static_cast<std::size_t>(Z)];
  const std::uint64_t serial = tables->serial();
  located_cell *cell = &cells.way[static_cast<std::size_t>(cells.newest)];
  if (cell->tables != serial || cell->energy != energy) {
    // The other way, found there or put in place of it.
    cells.newest = 1 - cells.newest;
    cell = &cells.way[static_cast<std::size_t>(cells.newest)];
    if (cell->tables != serial || cell->energy != energy) {
      cell->found = tables->locate(Z, energy, cell->at);
      cell->tables = serial;
      cell->energy = energy;
    }
  }
  return cell->found ? &cell->at : nullptr;
}

// The run's tabulated value, or a negative number when there is none.
double tabulated(int Z, double energy, int column) {
  const cross_section_tables::cursor *at = located(this_thread(), Z, energy);
  return at != nullptr ? at->value(column) : -1.0;
}

}  // namespace

cross_section_scope::cross_section_scope(const cross_section_tables *tables) : previous_(thread_state.tables) {
  thread_state.tables = tables;
}

cross_section_scope::~cross_section_scope() { thread_state.tables = previous_; }

const cross_section_tables *current_cross_section_tables() { return thread_state.tables; }

int photoabsorption_shell(int Z, double energy, int last_shell, double u) {
  const int last = std::min(last_shell, n_tabulated_shells - 1);
  if (!in_table(Z)) {
    const double total = photo_total_cross_section(Z, energy);
    double sum = 0.0;
    for (int s = 0; s <= last; ++s) {
      sum += photo_partial_cross_section(Z, s, energy) / total;
      if (sum > u) return s;
    }
    return -1;
  }
  thread_lookups &state = this_thread();
  shell_shares &kept = state.shares[static_cast<std::size_t>(Z)];
  const std::uint64_t serial = state.tables != nullptr ? state.tables->serial() : 0;
  if (kept.tables != serial || kept.energy != energy) {
    kept.tables = serial;
    kept.energy = energy;
    kept.known = -1;
    const cross_section_tables::cursor *at = located(state, Z, energy);
    kept.tabulated = at != nullptr;
    if (kept.tabulated) kept.at = *at;
    kept.photo_total = kept.tabulated ? kept.at.value(column_photo_total) : photo_total_cross_section(Z, energy);
  }
  // Beyond the tables, the library's values (photo_partial_cross_section
  // asks it then).
  for (int s = 0; s <= last; ++s) {
    const auto k = static_cast<std::size_t>(s);
    if (s > kept.known) {
      const double partial =
          kept.tabulated ? kept.at.value(column_photo_shell + s) : photo_partial_cross_section(Z, s, energy);
      kept.sums[k] = (s > 0 ? kept.sums[k - 1] : 0.0) + partial / kept.photo_total;
      kept.known = s;
    }
    if (kept.sums[k] > u) return s;
  }
  return -1;
}

double total_cross_section(int Z, double energy) {
  if (const double v = tabulated(Z, energy, column_total); v >= 0.0) return v;
  if (!in_table(Z)) return pht::CS_Total_Kissel(Z, energy);
  thread_local memo<1> cache;
  return cache.get(Z, energy, [&] { return pht::CS_Total_Kissel(Z, energy); });
}

double photo_total_cross_section(int Z, double energy) {
  if (const double v = tabulated(Z, energy, column_photo_total); v >= 0.0) return v;
  if (!in_table(Z)) return pht::CS_Photo_Total(Z, energy);
  thread_local memo<1> cache;
  return cache.get(Z, energy, [&] { return pht::CS_Photo_Total(Z, energy); });
}

double photo_partial_cross_section(int Z, int shell, double energy) {
  if (!in_table(Z) || shell < 0 || shell >= n_tabulated_shells) return pht::CS_Photo_Partial(Z, shell, energy);
  if (const double v = tabulated(Z, energy, column_photo_shell + shell); v >= 0.0) return v;
  thread_local memo<n_tabulated_shells> cache;
  return cache.get(Z * n_tabulated_shells + shell, energy, [&] { return pht::CS_Photo_Partial(Z, shell, energy); });
}

std::array<double, n_tabulated_shells> photo_shell_cross_sections(int Z, double energy, int last_shell) {
  std::array<double, n_tabulated_shells> v{};
  const int last = std::min(last_shell, n_tabulated_shells - 1);
  if (const cross_section_tables::cursor *at = located(this_thread(), Z, energy); at != nullptr) {
    for (int s = 0; s <= last; ++s) v[s] = at->value(column_photo_shell + s);
    return v;
  }
  for (int s = 0; s <= last; ++s) v[s] = photo_partial_cross_section(Z, s, energy);
  return v;
}

double compton_cross_section(int Z, double energy) {
  if (const double v = tabulated(Z, energy, column_compton); v >= 0.0) return v;
  return pht::CS_Compt(Z, energy);
}

double radiative_rate(int Z, int line) {
  if (const cross_section_tables *tables = thread_state.tables; tables != nullptr)
    if (const double v = tables->radiative_rate(Z, line); v >= 0.0) return v;
  return pht::RadRate(Z, line);
}

double auger_rate(int Z, int code) {
  if (const cross_section_tables *tables = thread_state.tables; tables != nullptr)
    if (const double v = tables->auger_rate(Z, code); v >= 0.0) return v;
  return pht::AugerRate(Z, code);
}

double coster_kronig_probability(int Z, int transition) {
  return coster_kronig_probability(thread_state.tables, Z, transition);
}

double coster_kronig_probability(const cross_section_tables *tables, int Z, int transition) {
  if (tables != nullptr)
    if (const double v = tables->coster_kronig_probability(Z, transition); v >= 0.0) return v;
  return pht::CosKronTransProb(Z, transition);
}

std::array<double, n_tabulated_shells> vacancy_cross_sections(int cascade_kind, int Z, double energy, bool m_lines,
                                                              unsigned wanted) {
  std::array<double, n_tabulated_shells> v{};
  const int last_shell = m_lines ? n_tabulated_shells - 1 : 3;
  thread_lookups &state = this_thread();
  if (const cross_section_tables *tables = state.tables; tables != nullptr && tables->cascade_kind() == cascade_kind)
    if (const cross_section_tables::cursor *at = located(state, Z, energy); at != nullptr) {
      for (int s = 0; s <= last_shell; ++s)
        if ((wanted >> s) & 1u) v[s] = at->value(column_vacancy_shell + s);
      return v;
    }
  const double k_shell = energy >= pht::EdgeEnergy(Z, 0) ? pht::CS_Photo_Partial(Z, 0, energy) : 0.0;
  return qelvox_data::vacancy_cross_sections(cascade_kind, Z, energy, k_shell, last_shell);
}

}  // namespace qelvox_main
