#ifndef QELVOX_TESTS_SUPPORT_TEST_INPUTS_H
#define QELVOX_TESTS_SUPPORT_TEST_INPUTS_H

// Small builders of core-library inputs for tests: the default input with
// the sample replaced by given layers. The blocks come from GLib's
// allocator, so qel_free_input releases them like any other input.

#include <glib.h>

#include <memory>
#include <vector>

#include "qel_data_structs.h"

struct TestLayer {
  std::vector<int> Z;
  std::vector<double> weight;  // mass fractions, need not sum to 1
  double density = 1.0;        // g/cm3
  double thickness = 0.1;      // cm
};

inline void qel_test_fill_layer(qel_layer &layer, const std::vector<int> &Z, const std::vector<double> &weight,
                                double density, double thickness) {
  layer.n_elements = static_cast<int>(Z.size());
  layer.Z = static_cast<int *>(g_memdup2(Z.data(), sizeof(int) * Z.size()));
  layer.weight = static_cast<double *>(g_memdup2(weight.data(), sizeof(double) * weight.size()));
  layer.density = density;
  layer.thickness = thickness;
}

inline void qel_test_fill_layer(qel_layer &layer, const TestLayer &recipe) {
  qel_test_fill_layer(layer, recipe.Z, recipe.weight, recipe.density, recipe.thickness);
}

// Replaces the sample of input by the layers, reference layer as given.
inline void qel_test_set_sample(qel_input *input, const std::vector<TestLayer> &layers, int reference_layer = 1) {
  qel_free_composition(input->composition);
  auto *composition = static_cast<qel_composition *>(g_malloc0(sizeof(qel_composition)));
  composition->n_layers = static_cast<int>(layers.size());
  composition->layers = static_cast<qel_layer *>(g_malloc0_n(layers.size(), sizeof(qel_layer)));
  for (std::size_t i = 0; i < layers.size(); ++i) qel_test_fill_layer(composition->layers[i], layers[i]);
  composition->reference_layer = reference_layer;
  input->composition = composition;
}

struct QelInputDeleter {
  void operator()(qel_input *input) const { qel_free_input(input); }
};
using QelInputPtr = std::unique_ptr<qel_input, QelInputDeleter>;

// The default input with the given sample.
inline QelInputPtr qel_test_input(const std::vector<TestLayer> &layers, int reference_layer = 1) {
  QelInputPtr input(qel_init_empty_input());
  qel_test_set_sample(input.get(), layers, reference_layer);
  return input;
}

#endif
