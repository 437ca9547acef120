// The composition of the quantified layer during a quantification: the
// matrix scaled to what the quantified elements leave, the matrix
// reference element kept at its own weight.

#include <glib.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <utility>
#include <vector>

#include "qel_pymca.h"

namespace {

[[noreturn]] void end_process(const char *format, ...) __attribute__((format(printf, 1, 2)));

void end_process(const char *format, ...) {
  va_list arguments;
  va_start(arguments, format);
  std::vfprintf(stderr, format, arguments);
  va_end(arguments);
  std::fflush(stdout);
  std::fflush(stderr);
  std::exit(1);
}

void normalise(qel_layer &layer) {
  const double sum = std::accumulate(layer.weight, layer.weight + layer.n_elements, 0.0);
  if (!(sum > 0.0)) end_process("The matrix layer holds no weight to scale\n");
  for (int i = 0; i < layer.n_elements; i++) layer.weight[i] /= sum;
}

// The weight of the matrix reference element in the (normalised) matrix.
double reference_weight(const qel_layer &matrix, const qel_pymca &pymca) {
  if (pymca.usematrix == 0) return 0.0;
  for (int i = 0; i < matrix.n_elements; i++)
    if (matrix.Z[i] == pymca.reference) return matrix.weight[i];
  return 0.0;
}

// The fitted area that decides between elements of equal weight: K-alpha
// when there is one, else L-alpha.
double fitted_area(const qel_pymca &pymca, int Z) {
  for (int i = 0; i < pymca.n_peaks; i++) {
    if (pymca.z_arr[i] != Z) continue;
    if (pymca.k_alpha[i] > 0.0) return pymca.k_alpha[i];
    if (pymca.l_alpha[i] > 0.0) return pymca.l_alpha[i];
    return 0.0;
  }
  return -1.0;  // not fitted: never preferred
}

// Scales the quantified weights so that they sum to 1 - h: the weights up to
// and including the largest one take the whole correction.
void rescale(const qel_pymca &pymca, double *q, double &g, double h) {
  std::printf("weights sum of quantifiable elements > 1.0\nRescaling...\n");
  const int n = pymca.n_z_arr_quant;
  int picked = static_cast<int>(std::max_element(q, q + n) - q);
  const double maximum = q[picked];
  double best_area = std::max(fitted_area(pymca, pymca.z_arr_quant[picked]), 0.0);
  for (int i = 0; i < n; i++) {
    if (i == picked || q[i] != maximum) continue;
    const double area = fitted_area(pymca, pymca.z_arr_quant[i]);
    if (area > best_area) {
      picked = i;
      best_area = area;
    }
  }
  if (q[picked] > 1.0)
    end_process("Maximum weight is above 100 %%: element %i (%lf %%)\nAborting", pymca.z_arr_quant[picked],
                q[picked] * 100.0);
  const double u = std::accumulate(q, q + picked + 1, 0.0);
  const double factor = (1.0 - (g - u) - h) / u;
  for (int i = 0; i <= picked; i++) q[i] *= factor;
  g = 1.0 - h;
}

}  // namespace

extern "C" {

qel_layer qel_ilay_composition_pymca(qel_layer *matrix, qel_pymca *pymca_aux, double *weights_arr_quant) {
  normalise(*matrix);
  // Taken from the normalised matrix, as every other matrix weight below.
  const double h = reference_weight(*matrix, *pymca_aux);
  const int n_quant = pymca_aux->n_z_arr_quant;
  double g = std::accumulate(weights_arr_quant, weights_arr_quant + n_quant, 0.0);
  if (g + h > 1.0) rescale(*pymca_aux, weights_arr_quant, g, h);
  if (pymca_aux->usematrix != 0 && h + g > 1.0)
    end_process("Sum of quantifiable element weight fractions plus reference element is greater than 1.0\n");

  std::vector<std::pair<int, double>> elements;
  for (int j = 0; j < matrix->n_elements; j++) {
    const bool is_reference = pymca_aux->usematrix != 0 && matrix->Z[j] == pymca_aux->reference;
    // With the reference element holding the whole matrix the others hold
    // nothing (their normalised weights are 0 already).
    const double share = h < 1.0 ? (1.0 - g - h) * matrix->weight[j] / (1.0 - h) : 0.0;
    elements.emplace_back(matrix->Z[j], is_reference ? h : share);
  }
  for (int i = 0; i < n_quant; i++) elements.emplace_back(pymca_aux->z_arr_quant[i], weights_arr_quant[i]);
  std::stable_sort(elements.begin(), elements.end(), [](auto &a, auto &b) { return a.first < b.first; });
  for (const auto &[Z, weight] : elements)
    if (!(weight >= 0.0))
      end_process(
          "Negative weight fraction detected in qel_ilay_composition_pymca\nUsually indicates that an element was "
          "fitted that should be omitted\n");

  qel_layer layer{};
  layer.n_elements = static_cast<int>(elements.size());
  layer.Z = g_new(int, elements.size());
  layer.weight = g_new(double, elements.size());
  for (std::size_t i = 0; i < elements.size(); i++) {
    layer.Z[i] = elements[i].first;
    layer.weight[i] = elements[i].second;
  }
  layer.density = matrix->density;
  layer.thickness = matrix->thickness;
  return layer;
}

}  // extern "C"
