// Builds the physics database and reports what it cost: wall time, CPU
// time, peak memory, file size and thread count.
//
//   bench_build_database [path [Z ...]]
//
// Without atomic numbers the full database (elements 1 to 94) is built, as
// qelvox-db does; the default path is qelvoxdata-bench.h5. The thread count
// is OpenMP's (set OMP_NUM_THREADS=8 for the reference figures).

#include <omp.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "qel_aux.h"
#include "qel_data.h"

namespace {

double seconds(const timeval &t) { return static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_usec); }

}  // namespace

int main(int argc, char *argv[]) {
  char default_path[] = "qelvoxdata-bench.h5";
  char *path = argc > 1 ? argv[1] : default_path;
  std::vector<int> elements;
  for (int i = 2; i < argc; ++i) elements.push_back(std::atoi(argv[i]));

  qel_init_hdf5();
  const auto start = std::chrono::steady_clock::now();
  const int ok =
      elements.empty() ? qel_db(path) : qel_db_elements(path, elements.data(), static_cast<int>(elements.size()));
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);

  std::printf("result:       %s\n", ok ? "written" : "FAILED");
  std::printf("elements:     %zu\n", elements.empty() ? static_cast<std::size_t>(94) : elements.size());
  std::printf("threads:      %d\n", omp_get_max_threads());
  std::printf("wall time:    %.1f s\n", wall);
  std::printf("CPU time:     %.1f s (user %.1f s, system %.1f s)\n", seconds(usage.ru_utime) + seconds(usage.ru_stime),
              seconds(usage.ru_utime), seconds(usage.ru_stime));
  std::printf("peak memory:  %.1f MB\n", static_cast<double>(usage.ru_maxrss) / 1024.0);
  std::printf("file size:    %.1f MB\n", error ? 0.0 : static_cast<double>(size) / 1e6);
  return ok ? 0 : 1;
}
