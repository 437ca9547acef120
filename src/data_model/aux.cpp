// Small shared operations: memory, comparators, index sort, 3x3 matrices,
// compound conversions and progress lines.

#include <glib.h>
#include <gsl/gsl_errno.h>
#include <gsl/gsl_linalg.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <vector>

#include "data_model/records_alloc.h"
#include "qel_aux.h"

using namespace qel::records;

namespace {

constexpr double energy_tolerance_keV = 1e-9;

template <typename Energy>
int compare_energies(const void *a, const void *b) {
  const double ea = static_cast<const Energy *>(a)->energy;
  const double eb = static_cast<const Energy *>(b)->energy;
  if (ea - eb > energy_tolerance_keV) return 1;
  if (eb - ea > energy_tolerance_keV) return -1;
  return 0;
}

// GSL's LU routines on three columns; returns false for a singular matrix.
struct Matrix3 {
  // Owns its matrix and frees it on every return path. Hand on the pointer m, not a copy of the
  // struct, because a copy would free the same matrix again.
  gsl_matrix *m = gsl_matrix_alloc(3, 3);
  ~Matrix3() { gsl_matrix_free(m); }
};

void fill_columns(gsl_matrix *m, const double x[3], const double y[3], const double z[3]) {
  for (int i = 0; i < 3; i++) {
    gsl_matrix_set(m, i, 0, x[i]);
    gsl_matrix_set(m, i, 1, y[i]);
    gsl_matrix_set(m, i, 2, z[i]);
  }
}

// After the decomposition the determinant is the product of U's diagonal times signum, the parity
// of the row swaps. GSL's error handler is global to the process, so it is switched off only
// around the decomposition and then put back.
double lu_determinant(const double x[3], const double y[3], const double z[3]) {
  Matrix3 a;
  fill_columns(a.m, x, y, z);
  gsl_permutation *p = gsl_permutation_alloc(3);
  int signum = 0;
  gsl_error_handler_t *old = gsl_set_error_handler_off();
  gsl_linalg_LU_decomp(a.m, p, &signum);
  gsl_set_error_handler(old);
  const double det = gsl_linalg_LU_det(a.m, signum);
  gsl_permutation_free(p);
  return det;
}

// Copies both arrays, so the layer does not depend on the source's lifetime. The density is not
// set here; a caller that knows it fills it in afterwards.
qel_layer *layer_from_arrays(int n, const int *Z, const double *weights) {
  qel_layer *layer = new_zeroed<qel_layer>();
  layer->n_elements = n;
  layer->Z = dup_array(Z, n);
  layer->weight = dup_array(weights, n);
  return layer;
}

}  // namespace

extern "C" {

// A null result means a null source, zero bytes or a failed allocation. The copy comes from glib,
// so it is released with qel_free.
void *qel_memdup(const void *mem, size_t bytes) {
  if (mem == nullptr || bytes == 0) return nullptr;
  void *copy = g_try_malloc(bytes);
  if (copy != nullptr) std::memcpy(copy, mem, bytes);
  return copy;
}

void qel_free(void *ptr) { g_free(ptr); }

// The sign of the difference, without the overflow of a subtraction.
int qel_cmp_int(const void *a, const void *b) {
  const int first = *static_cast<const int *>(a), second = *static_cast<const int *>(b);
  return (first > second) - (first < second);
}

// The elements sorted are themselves char pointers, so a and b point to pointers and need one
// dereference before strcmp.
int compare_string(const void *a, const void *b) {
  return std::strcmp(*static_cast<char *const *>(a), *static_cast<char *const *>(b));
}

int qel_cmp_struct_qel_energy_discrete(const void *a, const void *b) {
  return compare_energies<qel_energy_discrete>(a, b);
}

int qel_cmp_struct_qel_energy_continuous(const void *a, const void *b) {
  return compare_energies<qel_energy_continuous>(a, b);
}

// A stable index sort: a permutation even when values repeat, so that
// atomic numbers and their mass fractions stay paired.
int *qel_sort_idl_int(int *array, int n) {
  // Even with nothing to sort the caller gets an array to free, holding the single index -1.
  if (n <= 0) {
    int *none = new_zeroed<int>();
    none[0] = -1;
    return none;
  }
  std::vector<int> order(n);
  std::iota(order.begin(), order.end(), 0);
  // Sorts 0-based positions and leaves the input untouched: {30, 8, 30} gives {1, 0, 2}, the two
  // 30s keeping their order.
  std::stable_sort(order.begin(), order.end(), [array](int i, int j) { return array[i] < array[j]; });
  return dup_array(order.data(), n);
}

int qel_inverse_matrix(double x[3], double y[3], double z[3], double **inverseF) {
  *inverseF = nullptr;
  Matrix3 a, inverse;
  fill_columns(a.m, x, y, z);
  gsl_permutation *p = gsl_permutation_alloc(3);
  int signum = 0;
  // A singular matrix must come back as a failure, not abort the process.
  gsl_error_handler_t *old = gsl_set_error_handler_off();
  int status = gsl_linalg_LU_decomp(a.m, p, &signum);
  // The determinant is tested for exact zero before inverting, since the inversion divides by U's
  // diagonal.
  if (status == GSL_SUCCESS && gsl_linalg_LU_det(a.m, signum) != 0.0)
    status = gsl_linalg_LU_invert(a.m, p, inverse.m);
  else
    status = GSL_ESING;
  gsl_set_error_handler(old);
  gsl_permutation_free(p);
  if (status != GSL_SUCCESS) {
    std::fprintf(stderr, "qel_inverse_matrix: matrix is singular\n");
    return 0;
  }
  double *result = new_zeroed<double>(9);
  // Stored column by column like the input vectors: row 0, column 1 of the inverse goes to
  // result[3].
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) result[j * 3 + i] = gsl_matrix_get(inverse.m, i, j);
  // A nearly singular matrix can pass the zero test and still overflow to infinity or NaN. That
  // counts as singular too, and *inverseF is still null then.
  for (int k = 0; k < 9; k++)
    if (!std::isfinite(result[k])) {
      g_free(result);
      std::fprintf(stderr, "qel_inverse_matrix: matrix is singular\n");
      return 0;
    }
  *inverseF = result;
  return 1;
}

void qel_determinant_matrix(double x[3], double y[3], double z[3]) {
  std::printf("Determinant is: %lf\n", lu_determinant(x, y, z));
}

double *qel_dindgen(int n) {
  if (n <= 0) {
    std::fprintf(stderr, "qel_dindgen requires a strictly positive argument\n");
    return nullptr;
  }
  double *values = new_zeroed<double>(n);
  for (int i = 0; i < n; i++) values[i] = i;
  return values;
}

void qel_print_progress(const char *text, int progress) {
  if (progress == -1)
    std::printf("%s\n", text);
  else
    std::printf("%s %3i %%\n", text, progress);
  // Flushed so that progress shows at once even when stdout is a pipe or file.
  std::fflush(stdout);
}

compoundData *qel_layer2compoundData(qel_layer *layer) {
  // Zero-filled: the library's release frees every pointer member.
  compoundData *cd = static_cast<compoundData *>(std::calloc(1, sizeof(compoundData)));
  // A null layer gives an empty record: no elements and null arrays.
  if (layer == nullptr) return cd;
  cd->nElements = layer->n_elements;
  // At least one entry is requested, because malloc(0) may return null. These arrays use malloc,
  // not glib, as the library releases them.
  cd->Elements = static_cast<int *>(std::malloc(sizeof(int) * std::max(layer->n_elements, 1)));
  cd->massFractions = static_cast<double *>(std::malloc(sizeof(double) * std::max(layer->n_elements, 1)));
  for (int i = 0; i < layer->n_elements; i++) {
    cd->Elements[i] = layer->Z[i];
    cd->massFractions[i] = layer->weight[i];
  }
  return cd;
}

qel_layer *compoundDataNIST2qel_layer(compoundDataNIST *cdn) {
  qel_layer *layer = layer_from_arrays(cdn->nElements, cdn->Elements, cdn->massFractions);
  layer->density = cdn->density;
  return layer;
}

qel_layer *compoundData2qel_layer(compoundData *cd) {
  return layer_from_arrays(cd->nElements, cd->Elements, cd->massFractions);
}

}  // extern "C"
