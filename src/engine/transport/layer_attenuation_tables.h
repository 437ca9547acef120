// The mass attenuation coefficient of every sample layer, tabulated once
// per run from the run's element tables. Forced detection weighs every
// Compton photon by its transmission to the detector at its own energy,
// through each layer of the path: one lookup per layer instead of one per
// element of every layer.
//
// A layer's points are all the points of its elements' tables (so each
// element's own interpolation is exact between them), with every edge
// twice, from below and from above; between them, values are
// interpolated linearly in log E and log mu, and cells are halved until
// their middles agree with the sum of the element tables within
// `tolerance`.
#pragma once

#include <vector>

#include "engine/input/engine_input.h"
#include "engine/transport/cross_section_tables.h"
#include "qel_export.h"

namespace qelvox_main {

class layer_attenuation_tables {
 public:
  static constexpr double tolerance = 1e-5;

  // For the layers 1..n_layers of the composition; a layer with an
  // element that has no element table gets no table.
  QEL_API layer_attenuation_tables(const cross_section_tables &elements,
                                   const qelvox_aux::qel_composition &composition);

  // cm2/g of layer i (1-based) at E keV given as log(E), or a negative
  // number when the layer has no table or E lies outside it.
  QEL_API double mu_at_log_energy(int layer, double log_E) const;
  double mu(int layer, double E) const { return E > 0.0 ? mu_at_log_energy(layer, std::log(E)) : -1.0; }

 private:
  struct layer_table {
    std::vector<double> log_energy;  // ascending; an edge appears twice
    std::vector<double> log_mu;
    std::vector<int> coarse_start;  // per regular step: the last point at or below its start
  };
  // A layer's table holds the points of all its elements' tables and
  // those its own halving adds: several per step of an element's grid. The
  // search starts from an index this much finer, so that a lookup scans
  // about one point.
  static constexpr int search_steps_per_point = 8;
  double log_lowest_ = 0.0;
  double log_highest_ = 0.0;
  double log_step_ = 0.0;            // of the search index
  std::vector<layer_table> layers_;  // empty log_energy: no table
};

}  // namespace qelvox_main
