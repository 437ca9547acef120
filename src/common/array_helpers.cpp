// Plain array helpers of the engine, exported for the other deliverables
// (pointer plus count, 0-based), and the engine's sort comparators.

#include <glib.h>
#include <omp.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "qel_main.h"

int qel_omp_get_max_threads(void) { return omp_get_max_threads(); }

// Engine arrays that cross to callers come from malloc or g_malloc; g_free
// releases either.
void qel_deallocate(void *array) { g_free(array); }

double qel_minval_double(double *array, int n) {
  if (n <= 0) return std::numeric_limits<double>::max();
  double result = std::numeric_limits<double>::quiet_NaN();
  for (int i = 0; i < n; ++i) {
    if (std::isnan(array[i])) continue;
    if (std::isnan(result) || array[i] < result) result = array[i];
  }
  return result;
}

double qel_maxval_double(double *array, int n) {
  if (n <= 0) return -std::numeric_limits<double>::max();
  double result = std::numeric_limits<double>::quiet_NaN();
  for (int i = 0; i < n; ++i) {
    if (std::isnan(array[i])) continue;
    if (std::isnan(result) || array[i] > result) result = array[i];
  }
  return result;
}

int qel_maxloc_double(double *array, int n) {
  if (n <= 0) return -1;
  int position = 0;
  bool found = false;
  for (int i = 0; i < n; ++i) {
    if (std::isnan(array[i])) continue;
    if (!found || array[i] > array[position]) {
      position = i;
      found = true;
    }
  }
  return position;
}

double qel_sum_double(double *array, int n) {
  double sum = 0.0;
  for (int i = 0; i < n; ++i) sum += array[i];
  return sum;
}

int qel_sum_int(int *array, int n) {
  uint32_t sum = 0;  // wraps on overflow instead of being undefined
  for (int i = 0; i < n; ++i) sum += static_cast<uint32_t>(array[i]);
  return static_cast<int>(sum);
}

void qel_scale_double(double *array, int n, double factor) {
  for (int i = 0; i < n; ++i) array[i] *= factor;
}

void qel_add_val_to_array_double(double *array, int n, double increment) {
  for (int i = 0; i < n; ++i) array[i] += increment;
}

double qel_norm_double(double *array, int) {
  return std::sqrt(array[0] * array[0] + array[1] * array[1] + array[2] * array[2]);
}

void qel_normalize_vector_double(double *array, int n) {
  const double norm = qel_norm_double(array, n);
  for (int i = 0; i < 3; ++i) array[i] /= norm;
}

namespace {
template <class T>
int compare_by_difference(const void *a, const void *b) {
  const T difference = *static_cast<const T *>(a) - *static_cast<const T *>(b);
  if (difference > 0) return 1;
  if (difference < 0) return -1;
  return 0;
}
}  // namespace

int c_float_cmp(const void *a, const void *b) { return compare_by_difference<float>(a, b); }
int c_double_cmp(const void *a, const void *b) { return compare_by_difference<double>(a, b); }
// Compared, not subtracted: a difference wraps for values of opposite sign
// far apart (INT_MAX against -1) and would sort them the wrong way round.
int c_int_cmp(const void *a, const void *b) {
  const int first = *static_cast<const int *>(a), second = *static_cast<const int *>(b);
  return (first > second) - (first < second);
}
