#include "engine/transport/cross_section_tables.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <mutex>

#include "common/table_lookup.h"
#include "common/thread_team.h"
#include "engine/transport/line_slots.h"
#include "physics_db/table_computations.h"
#include "qel_pht.h"

namespace qelvox_main {

namespace {

// Shells whose edges the library's photoionisation knows: K through the
// outermost subshells of the heaviest elements.
constexpr int n_edge_shells = 31;
// log of a zero value: exp gives exactly 0 again, and a cell between two
// zeros stays 0. A cell never mixes a zero with a non-zero value, as the
// only places a value starts are edges, which are points of the grid.
constexpr double log_of_zero = -1.0e30;
// The "below" point of an edge takes the library's value this far below.
constexpr double below_edge = 1.0 - 1.0e-12;
// A cell is halved until its probes agree with the library this well in
// every column: the largest deviation inside a cell with one kink is at
// most about three times that at the nearer probe.
constexpr double refinement_tolerance = 2.0e-5;
constexpr int max_refinement_depth = 24;

struct grid_point {
  double energy;       // keV, where the point lies on the grid
  double evaluate_at;  // keV, where the library is asked (just below an edge)
};

std::vector<grid_point> grid_of(int Z, double lowest, double highest, double log_step, int n_regular) {
  std::vector<grid_point> points;
  points.reserve(static_cast<std::size_t>(n_regular) + 2 * n_edge_shells);
  for (int k = 0; k < n_regular; ++k) {
    const double E = k + 1 == n_regular ? highest : lowest * std::exp(k * log_step);
    points.push_back({E, E});
  }
  for (int shell = 0; shell < n_edge_shells; ++shell) {
    const double edge = pht::EdgeEnergy(Z, shell);
    if (!(edge > lowest && edge < highest)) continue;
    points.push_back({edge, edge * below_edge});
    points.push_back({edge, edge});
  }
  // By energy; at an edge the point below comes first.
  std::sort(points.begin(), points.end(), [](const grid_point &a, const grid_point &b) {
    return a.energy != b.energy ? a.energy < b.energy : a.evaluate_at < b.evaluate_at;
  });
  points.erase(std::unique(points.begin(), points.end(),
                           [](const grid_point &a, const grid_point &b) {
                             return a.energy == b.energy && a.evaluate_at == b.evaluate_at;
                           }),
               points.end());
  return points;
}

std::array<double, n_cross_section_columns> library_values(int Z, double E, int cascade_kind) {
  std::array<double, n_cross_section_columns> v{};
  v[column_total] = pht::CS_Total_Kissel(Z, E);
  v[column_photo_total] = pht::CS_Photo_Total(Z, E);
  for (int s = 0; s < n_tabulated_shells; ++s) v[column_photo_shell + s] = pht::CS_Photo_Partial(Z, s, E);
  v[column_compton] = pht::CS_Compt(Z, E);
  // The vacancy sets only serve forced detection: a run without it passes
  // no cascade kind and spares their cost, the dearest of all columns.
  if (cascade_kind < 1) return v;
  const double k_shell = E >= pht::EdgeEnergy(Z, 0) ? v[column_photo_shell] : 0.0;
  const auto vacancies = qelvox_data::vacancy_cross_sections(cascade_kind, Z, E, k_shell, n_tabulated_shells - 1);
  for (int s = 0; s < n_tabulated_shells; ++s) v[column_vacancy_shell + s] = vacancies[s];
  return v;
}

std::uint64_t next_serial() {
  static std::atomic<std::uint64_t> made{0};
  return ++made;
}

}  // namespace

cross_section_tables::cross_section_tables(std::span<const int> Zs, double highest_energy, int cascade_kind,
                                           int n_threads)
    : cascade_kind_(cascade_kind),
      serial_(next_serial()),
      highest_energy_(std::max(highest_energy, lowest_energy_ * 1.01)),
      log_step_(std::log(10.0) / points_per_decade) {
  for (int Z : Zs) {
    if (Z < 1 || Z > qelvox_aux::max_atomic_number || index_[Z] != 0) continue;
    elements_.emplace_back();
    index_[Z] = static_cast<int>(elements_.size());
  }
  // Tens of milliseconds per element with the vacancy columns: one
  // element per thread, each table filled whole by one of them.
  std::vector<int> filled;
  for (int Z = 1; Z <= qelvox_aux::max_atomic_number; ++Z)
    if (index_[Z] != 0) filled.push_back(Z);
  const int n = static_cast<int>(filled.size());
  std::atomic<int> next{0};
  run_on_threads(std::clamp(n_threads, 1, std::max(n, 1)), [&](int) {
    for (int k = next++; k < n; k = next++) fill(elements_[index_[filled[k]] - 1], filled[k]);
  });
}

bool cross_section_tables::made_for(std::span<const int> Zs, double highest_energy, int cascade_kind) const {
  if (cascade_kind != cascade_kind_ || std::max(highest_energy, lowest_energy_ * 1.01) != highest_energy_) return false;
  std::array<bool, qelvox_aux::max_atomic_number + 1> asked{};
  for (int Z : Zs)
    if (Z >= 1 && Z <= qelvox_aux::max_atomic_number) asked[Z] = true;
  for (int Z = 1; Z <= qelvox_aux::max_atomic_number; ++Z)
    if (asked[Z] != (index_[Z] != 0)) return false;
  return true;
}

std::shared_ptr<const cross_section_tables> shared_cross_section_tables(std::span<const int> Zs, double highest_energy,
                                                                        int cascade_kind, int n_threads) {
  // A few sets: a plain and a forced run of one input need two (the
  // forced one holds the vacancy columns too).
  constexpr std::size_t kept = 4;
  static std::mutex guard;
  static std::vector<std::shared_ptr<const cross_section_tables>> recent;  // the newest last
  {
    const std::lock_guard<std::mutex> lock(guard);
    for (const auto &tables : recent)
      if (tables->made_for(Zs, highest_energy, cascade_kind)) return tables;
  }
  auto made = std::make_shared<const cross_section_tables>(Zs, highest_energy, cascade_kind, n_threads);
  const std::lock_guard<std::mutex> lock(guard);
  if (recent.size() == kept) recent.erase(recent.begin());
  recent.push_back(made);
  return made;
}

namespace {

using column_values = std::array<double, n_cross_section_columns>;

struct tabulated_point {
  double energy;  // keV
  column_values value;
};

double log_or_zero(double v) { return v > 0.0 ? std::log(v) : log_of_zero; }

// Whether the log-log line between a and b meets the library's value at
// the point t (0..1 in log E) of the cell within the tolerance, in every
// column.
bool interpolates(const tabulated_point &a, const tabulated_point &b, double t, const column_values &at) {
  for (int c = 0; c < n_cross_section_columns; ++c) {
    if (at[c] == 0.0 && a.value[c] == 0.0 && b.value[c] == 0.0) continue;
    if (!(a.value[c] > 0.0 && b.value[c] > 0.0 && at[c] > 0.0)) return false;
    const double line = std::exp((1.0 - t) * std::log(a.value[c]) + t * std::log(b.value[c]));
    if (std::fabs(line / at[c] - 1.0) > refinement_tolerance) return false;
  }
  return true;
}

// Adds the points between a and b that the library's curve needs: its own
// tables are interpolated piecewise, with kinks in log-log between their
// points, which a cell holding one must resolve by halving. Two probes, a
// third and two thirds into the cell, so that two kinks cannot hide each
// other.
void refine(int Z, int cascade_kind, const tabulated_point &a, const tabulated_point &b, int depth,
            std::vector<tabulated_point> &out) {
  if (depth >= max_refinement_depth) return;
  const double log_a = std::log(a.energy), log_b = std::log(b.energy);
  bool fine = true;
  for (double t : {1.0 / 3.0, 2.0 / 3.0}) {
    const double E = std::exp(log_a + t * (log_b - log_a));
    if (!interpolates(a, b, t, library_values(Z, E, cascade_kind))) {
      fine = false;
      break;
    }
  }
  if (fine) return;
  const double middle_energy = std::sqrt(a.energy * b.energy);
  const tabulated_point m{middle_energy, library_values(Z, middle_energy, cascade_kind)};
  refine(Z, cascade_kind, a, m, depth + 1, out);
  out.push_back(m);
  refine(Z, cascade_kind, m, b, depth + 1, out);
}

}  // namespace

void cross_section_tables::fill(element_table &table, int Z) const {
  const double log_span = std::log(highest_energy_ / lowest_energy_);
  const int n_regular = static_cast<int>(std::ceil(log_span / log_step_)) + 1;
  const std::vector<grid_point> grid = grid_of(Z, lowest_energy_, highest_energy_, log_step_, n_regular);

  std::vector<tabulated_point> points;
  points.reserve(grid.size() * 2);
  tabulated_point previous{grid.front().energy, library_values(Z, grid.front().evaluate_at, cascade_kind_)};
  points.push_back(previous);
  for (std::size_t g = 1; g < grid.size(); ++g) {
    const tabulated_point next{grid[g].energy, library_values(Z, grid[g].evaluate_at, cascade_kind_)};
    if (next.energy > previous.energy) refine(Z, cascade_kind_, previous, next, 0, points);
    points.push_back(next);
    previous = next;
  }

  table.log_first = std::log(lowest_energy_);
  table.log_energy.resize(points.size());
  table.log_value.resize(points.size() * n_cross_section_columns);
  for (std::size_t p = 0; p < points.size(); ++p) {
    table.log_energy[p] = std::log(points[p].energy);
    for (int c = 0; c < n_cross_section_columns; ++c)
      table.log_value[p * n_cross_section_columns + c] = log_or_zero(points[p].value[c]);
  }
  table.rates.assign(n_rates, 0.0);
  for (int s = 1; s <= n_tabulated_lines; ++s) table.rates[s] = pht::RadRate(Z, -s);
  for (int c = 0; c < n_tabulated_auger; ++c) table.rates[auger_offset + c] = pht::AugerRate(Z, c);
  for (int t = 0; t < n_tabulated_coster_kronig; ++t)
    table.rates[coster_kronig_offset + t] = pht::CosKronTransProb(Z, t);
  table.auger_sums.assign(n_tabulated_auger, 0.0);
  for (const slot_range &codes : auger_vacancy_codes) {
    double sum = 0.0;
    for (int c = codes.first; c <= codes.last; ++c) table.auger_sums[c] = sum += table.rates[auger_offset + c];
  }
  table.line_sums.assign(n_tabulated_lines + 1, 0.0);
  for (const slot_range &slots : transport_shell_lines) {
    double sum = 0.0;
    for (int s = slots.first; s <= slots.last; ++s) table.line_sums[s] = sum += table.rates[s];
  }

  // Start of the search for every regular step of the grid.
  table.coarse_start = regular_step_starts(table.log_energy, table.log_first, log_step_, n_regular);
}

bool cross_section_tables::locate(int Z, double E, cursor &at) const {
  if (Z < 1 || Z > qelvox_aux::max_atomic_number || index_[Z] == 0) return false;
  if (!(E >= lowest_energy_ && E <= highest_energy_)) return false;
  const element_table &table = elements_[index_[Z] - 1];
  const double log_E = std::log(E);
  const std::size_t i = log_grid_cell(table.log_energy, table.coarse_start, table.log_first, log_step_, log_E);
  const double l0 = table.log_energy[i];
  const double l1 = table.log_energy[i + 1];
  at.below = &table.log_value[i * n_cross_section_columns];
  at.above = &table.log_value[(i + 1) * n_cross_section_columns];
  at.t = (log_E - l0) / (l1 - l0);
  return true;
}

int cross_section_tables::auger_draw(int Z, int shell, double u) const {
  if (Z < 1 || Z > qelvox_aux::max_atomic_number || index_[Z] == 0) return -2;
  if (shell < 0 || shell >= static_cast<int>(auger_vacancy_codes.size())) return -1;
  const std::vector<double> &sums = elements_[index_[Z] - 1].auger_sums;
  const slot_range codes = auger_vacancy_codes[shell];
  const auto first = sums.begin() + codes.first, end = sums.begin() + codes.last + 1;
  const auto found = std::upper_bound(first, end, u);
  return found == end ? -1 : codes.first + static_cast<int>(found - first);
}

int cross_section_tables::line_draw(int Z, int shell, double u) const {
  if (Z < 1 || Z > qelvox_aux::max_atomic_number || index_[Z] == 0) return -1;
  if (shell < 0 || shell >= static_cast<int>(transport_shell_lines.size())) return 0;
  const std::vector<double> &sums = elements_[index_[Z] - 1].line_sums;
  const slot_range slots = transport_shell_lines[shell];
  // A scan from the first line: the strongest lines of a shell come within
  // its first few slots, where a bisection of its 20 to 30 would take longer.
  for (int s = slots.first; s <= slots.last; ++s)
    if (sums[static_cast<std::size_t>(s)] > u) return s;
  return 0;
}

std::vector<double> cross_section_tables::energies(int Z) const {
  std::vector<double> out;
  if (Z < 1 || Z > qelvox_aux::max_atomic_number || index_[Z] == 0) return out;
  for (double l : elements_[index_[Z] - 1].log_energy) out.push_back(std::exp(l));
  return out;
}

}  // namespace qelvox_main
