// Photon throughput of the plain Monte Carlo simulation (no variance
// reduction) and its speed-up with the thread count.
//
//   bench_engine_throughput [input.qlvi [database.h5 [photons per line]]]
//
// Defaults: examples/painted-panel.qlvi, the test suite's physics database
// (a database of the input's elements is built beside the program when
// that is missing), and the input's own photon counts. Every thread count
// runs twice with fixed seeds; the faster run counts. Beside the wall-time
// speed-up the CPU time of all threads is reported: on a loaded machine
// the wall time also measures the other processes, the CPU time only
// what the simulation itself costs (its growth with the thread count is
// the contention and waiting inside the run). A pure arithmetic loop run
// the same way shows what speed-up the machine itself offers at the time.

#include <omp.h>
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/input/engine_input.h"
#include "engine/simulation.h"
#include "engine/transport/photon.h"
#include "qel_aux.h"
#include "qel_data.h"
#include "qel_main.h"
#include "qel_xml.h"

namespace {

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval &t) { return static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_usec); };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

std::int64_t simulated_photons(const qelvox_aux::qel_input &input, int threads) {
  const auto &g = input.general;
  const auto &e = input.excitation;
  const std::int64_t intervals = e.n_continuous >= 2 ? e.n_continuous - 1 : 0;
  return intervals * (g.n_photons_interval / threads) * threads +
         static_cast<std::int64_t>(e.n_discrete) * (g.n_photons_line / threads) * threads;
}

// Wall time of a fixed amount of arithmetic shared by `threads` threads.
double arithmetic_seconds(int threads) {
  const long work = 100000000L;
  double total = 0.0;
  const double start = omp_get_wtime();
#pragma omp parallel num_threads(threads) reduction(+ : total)
  {
    double x = 0.0;
    for (long i = 0; i < work / threads; ++i) x += std::sin(static_cast<double>(i) * 1e-9);
    total += x;
  }
  const double seconds = omp_get_wtime() - start;
  if (total == 42.0) std::printf(" ");  // keeps the loop
  return seconds;
}

}  // namespace

int main(int argc, char *argv[]) {
  const std::string input_path = argc > 1 ? argv[1] : QEL_SOURCE_DIR "/examples/painted-panel.qlvi";
  std::string database = argc > 2 ? argv[2] : QEL_BINARY_DIR "/tests/qelvoxdata-test.h5";
  const int photons_per_line = argc > 3 ? std::atoi(argv[3]) : 0;

  qel_init_hdf5();
  if (!qel_xmlLoadCatalog()) return 1;
  qel_input *input = nullptr;
  if (!qel_read_input_xml(input_path.c_str(), &input)) return 1;
  if (photons_per_line > 0) input->general->n_photons_line = photons_per_line;

  qel_main_options options{};
  options.use_M_lines = 1;
  options.use_cascade_auger = 1;
  options.use_cascade_radiative = 1;

  qel_inputFPtr engine = nullptr;
  qel_input_C2F(input, &engine);
  qel_init_input(&engine);
  if (!std::filesystem::exists(database)) {
    database = "engine-bench-db.h5";
    if (!std::filesystem::exists(database)) {
      const std::vector<int> elements =
          qelvox_aux::unique_sample_elements(qelvox_aux::from_handle(engine)->composition);
      std::printf("building %s\n", database.c_str());
      if (!qel_db_elements(database.c_str(), elements.data(), static_cast<int>(elements.size()))) return 1;
    }
  }
  qel_hdf5FPtr tables = nullptr;
  if (!qel_init_from_hdf5(database.data(), engine, &tables, options)) return 1;
  qel_update_input_from_hdf5(engine, tables);
  const auto &engine_input = *qelvox_aux::from_handle(engine);

  std::printf("input:    %s\n", input_path.c_str());
  std::printf("photons:  %d per line, %d per interval, %d interactions per trajectory\n",
              engine_input.general.n_photons_line, engine_input.general.n_photons_interval,
              engine_input.general.n_interactions_trajectory);
  double load[1] = {0.0};
  if (getloadavg(load, 1) == 1) std::printf("load:     %.1f (1-minute average before the runs)\n", load[0]);
  std::printf("%8s %10s %14s %16s %9s %11s %10s %15s\n", "threads", "wall (s)", "photons/s", "per thread", "speed-up",
              "efficiency", "CPU (s)", "CPU efficiency");
  double single = 0.0, single_cpu = 0.0;
  for (int threads : {1, 2, 4, 8}) {
    std::vector<std::uint32_t> seeds(threads);
    for (int t = 0; t < threads; ++t) seeds[t] = 1000u + 17u * static_cast<std::uint32_t>(t);
    double best = 1e300, best_cpu = 1e300;
    for (int repeat = 0; repeat < 2; ++repeat) {
      options.omp_num_threads = threads;
      qelvox_main::simulation_result result;
      const double start = omp_get_wtime(), start_cpu = cpu_seconds();
      if (!qelvox_main::run_simulation(engine_input, *qelvox_aux::from_handle(tables), 1, options, nullptr, seeds,
                                       result))
        return 1;
      best = std::min(best, omp_get_wtime() - start);
      best_cpu = std::min(best_cpu, cpu_seconds() - start_cpu);
    }
    const double rate = static_cast<double>(simulated_photons(engine_input, threads)) / best;
    if (threads == 1) {
      single = rate;
      single_cpu = best_cpu;
    }
    std::printf("%8d %10.3f %14.0f %16.0f %9.2f %10.1f%% %10.3f %14.1f%%\n", threads, best, rate, rate / threads,
                rate / single, 100.0 * rate / single / threads, best_cpu, 100.0 * single_cpu / best_cpu);
  }

  const double machine = arithmetic_seconds(1) / arithmetic_seconds(8);
  std::printf("machine:  a pure arithmetic loop speeds up %.2f times at 8 threads (%.1f%%)\n", machine,
              100.0 * machine / 8.0);

  qel_free_hdf5_F(&tables);
  qel_free_input_F(&engine);
  qel_free_input(input);
  return 0;
}
