/*
 * Builds log-log tables of the mass attenuation coefficient for the sample layers and answers
 * lookups in them. The constructor merges the energies of a layer's elements, sums the elements'
 * coefficients there, and lets refine add points where a straight line in log space misses that
 * sum. A layer that fails on the way keeps an empty table, which mu_at_log_energy reports as -1.
 * Lookups only read what the constructor built.
 */
#include "engine/transport/layer_attenuation_tables.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "common/table_lookup.h"

namespace qelvox_main {

namespace {

using qelvox_aux::qel_layer;

// A point this close to an edge is on the edge's side.
constexpr double edge_side = 1.0e-12;
// A cell still off after 16 halvings, 1/65536 of its first width, is accepted as it is.
constexpr int max_refinement_depth = 16;

struct point {
  double log_energy;
  double log_mu;
};

// The layer's coefficient from its elements' tables; negative when one of
// them has none at E.
double element_sum(const cross_section_tables &elements, const qel_layer &layer, double E) {
  double mu = 0.0;
  for (int k = 1; k <= layer.n_elements; ++k) {
    const double sigma = elements.lookup(layer.Z(k), E, column_total);
    if (sigma < 0.0) return -1.0;
    mu += layer.weight(k) * sigma;
  }
  return mu;
}

// Adds the points between a and b that the sum needs (b itself not).
bool refine(const cross_section_tables &elements, const qel_layer &layer, const point &a, const point &b, int depth,
            std::vector<point> &out) {
  // The two points of an edge share one log energy, so the jump between them is never refined.
  if (depth >= max_refinement_depth || !(b.log_energy > a.log_energy)) return true;
  const double log_middle = 0.5 * (a.log_energy + b.log_energy);
  const double exact = element_sum(elements, layer, std::exp(log_middle));
  if (!(exact > 0.0)) return false;
  // The value log-log interpolation gives at the middle: ends of 4 and 1 give 2, and an exact sum
  // of 2.1 would then split the cell.
  const double line = std::exp(0.5 * (a.log_mu + b.log_mu));
  if (std::fabs(line / exact - 1.0) <= layer_attenuation_tables::tolerance) return true;
  const point m{log_middle, std::log(exact)};
  if (!refine(elements, layer, a, m, depth + 1, out)) return false;
  // Left half, middle, right half keeps out ascending. The caller's a may refer to an element of
  // out, which push_back can move, so a must not be read from here on.
  out.push_back(m);
  return refine(elements, layer, m, b, depth + 1, out);
}

}  // namespace

layer_attenuation_tables::layer_attenuation_tables(const cross_section_tables &elements,
                                                   const qelvox_aux::qel_composition &composition)
    : log_lowest_(std::log(elements.lowest_energy())),
      log_highest_(std::log(elements.highest_energy())),
      log_step_(std::numbers::ln10 / (cross_section_tables::points_per_decade * search_steps_per_point)),
      layers_(static_cast<std::size_t>(std::max(composition.n_layers, 0))) {
  for (int i = 1; i <= composition.n_layers; ++i) {
    const qel_layer &layer = composition.layers(i);
    std::vector<double> energies, edges;
    bool complete = layer.n_elements > 0;
    for (int k = 1; k <= layer.n_elements && complete; ++k) {
      const std::vector<double> own = elements.energies(layer.Z(k));
      complete = !own.empty();
      for (std::size_t p = 0; p < own.size(); ++p) {
        energies.push_back(own[p]);
        // Equal neighbours mark an edge: 7.0, 7.1, 7.1, 7.2 yields 7.1.
        if (p > 0 && own[p] == own[p - 1]) edges.push_back(own[p]);
      }
    }
    if (!complete) continue;
    std::sort(energies.begin(), energies.end());
    energies.erase(std::unique(energies.begin(), energies.end()), energies.end());
    std::sort(edges.begin(), edges.end());

    // Each point on the side of its cell: just above it, and at an edge
    // also just below it, so that a jump stays a jump.
    std::vector<point> points;
    points.reserve(energies.size() * 2);
    for (std::size_t p = 0; p < energies.size() && complete; ++p) {
      const double E = energies[p];
      const bool edge = std::binary_search(edges.begin(), edges.end(), E);
      for (double side : {-1.0, 1.0}) {
        if (side < 0.0 && !edge) continue;
        // The outermost points are taken at E itself, as a shift outwards would leave the tables'
        // range and cost the layer its table.
        const double at = p + 1 == energies.size() || (p == 0 && side < 0.0) ? E : E * (1.0 + side * edge_side);
        const double mu = element_sum(elements, layer, at);
        if (!(mu > 0.0)) {
          complete = false;
          break;
        }
        // Stored at E, not at the shifted energy, so both sides of an edge coincide.
        const point next{std::log(E), std::log(mu)};
        if (!points.empty() && !refine(elements, layer, points.back(), next, 0, points)) complete = false;
        points.push_back(next);
      }
    }
    if (!complete || points.size() < 2) continue;

    layer_table &table = layers_[static_cast<std::size_t>(i - 1)];
    table.log_energy.reserve(points.size());
    table.log_mu.reserve(points.size());
    for (const point &p : points) {
      table.log_energy.push_back(p.log_energy);
      table.log_mu.push_back(p.log_mu);
    }
    // One start beyond the rounded-up step count: a range of 10.5 steps gets 12.
    const int n_regular = static_cast<int>(std::ceil((log_highest_ - log_lowest_) / log_step_)) + 1;
    table.coarse_start = regular_step_starts(table.log_energy, log_lowest_, log_step_, n_regular);
  }
}

double layer_attenuation_tables::mu_at_log_energy(int layer, double log_E) const {
  if (layer < 1 || layer > static_cast<int>(layers_.size())) return -1.0;
  const layer_table &table = layers_[static_cast<std::size_t>(layer - 1)];
  // Written as a negation so that a NaN energy is refused too.
  if (table.log_energy.empty() || !(log_E >= log_lowest_ && log_E <= log_highest_)) return -1.0;
  const std::size_t i = log_grid_cell(table.log_energy, table.coarse_start, log_lowest_, log_step_, log_E);
  const double l0 = table.log_energy[i], l1 = table.log_energy[i + 1];
  const double t = (log_E - l0) / (l1 - l0);
  return std::exp(table.log_mu[i] + t * (table.log_mu[i + 1] - table.log_mu[i]));
}

}  // namespace qelvox_main
