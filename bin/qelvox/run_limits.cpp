// Memory estimate of a run. The engine keeps, per thread, the spectra of
// orders 0..n and two line histories of 100 elements x 385 slots x n
// orders; the merged copies, the returned arrays, the convoluted spectra
// and the output record hold a few more of each.

#include "run_limits.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace qelvox_driver {

namespace {

constexpr double history_values_per_order = 100.0 * 385.0;
constexpr double bytes_per_value = sizeof(double);
// Spectra (n+1 orders) held besides the threads' own: the merged tallies,
// the returned array, the convoluted spectra and the output record's two
// copies.
constexpr double shared_spectra = 5.0;
// Histories besides the threads' own: the merged and the returned one of
// each kind.
constexpr double shared_histories = 4.0;

// The memory this process may use: the machine's physical memory, or less
// when an address-space limit is set.
double usable_bytes() {
  const long pages = sysconf(_SC_PHYS_PAGES), page_size = sysconf(_SC_PAGE_SIZE);
  double bytes = pages > 0 && page_size > 0 ? static_cast<double>(pages) * static_cast<double>(page_size) : 0.0;
  struct rlimit limit {};
  if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
    bytes = bytes > 0.0 ? std::min(bytes, static_cast<double>(limit.rlim_cur)) : static_cast<double>(limit.rlim_cur);
  return bytes;
}

double gigabytes(double bytes) { return bytes / (1024.0 * 1024.0 * 1024.0); }

}  // namespace

double estimated_run_bytes(const qel_input &input, const qel_main_options &options) {
  const double n = input.general->n_interactions_trajectory;
  const double spectra = (n + 1.0) * input.detector->nchannels;
  const double histories = history_values_per_order * n;
  const double threads = std::max(1, options.omp_num_threads);
  const double per_thread = spectra + 2.0 * histories;
  return bytes_per_value * (threads * per_thread + shared_spectra * spectra + shared_histories * histories);
}

bool run_fits_in_memory(const qel_input &input, const qel_main_options &options) {
  if (input.detector->nchannels > max_nchannels) {
    std::fprintf(stderr, "Error: detector nchannels %i is above the limit of %i\n", input.detector->nchannels,
                 max_nchannels);
    return false;
  }
  if (input.general->n_interactions_trajectory > max_interactions_trajectory) {
    std::fprintf(stderr, "Error: general n_interactions_trajectory %i is above the limit of %i\n",
                 input.general->n_interactions_trajectory, max_interactions_trajectory);
    return false;
  }
  const double needed = estimated_run_bytes(input, options), usable = usable_bytes();
  if (usable > 0.0 && needed > usable) {
    std::fprintf(stderr,
                 "Error: the spectra and line histories of this run (detector nchannels %i, general "
                 "n_interactions_trajectory %i, %i threads) need about %.2f GB, more than the %.2f GB of memory "
                 "this process may use\n",
                 input.detector->nchannels, input.general->n_interactions_trajectory, options.omp_num_threads,
                 gigabytes(needed), gigabytes(usable));
    return false;
  }
  return true;
}

}  // namespace qelvox_driver
