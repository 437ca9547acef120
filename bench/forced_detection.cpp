// Forced detection against the plain simulation on the example inputs:
// the figure of merit 1 / (relative variance of the main line's intensity
// x CPU time) of both, and the time of the full solid-angle grid.
//
//   bench_forced_detection [database [plain-scale [forced-scale [batches]]]]
//
// The scales multiply the inputs' photon counts of each batch. Grids are
// kept in a cache of the benchmark's own (QEL_BENCH_CACHE); the grid time
// is reported when one is computed. QEL_BENCH_ONLY=name runs one example;
// QEL_BENCH_MODE=plain or forced runs only that mode. QEL_BENCH_SCALING=f
// adds, for each mode, the wall time of one run of f times a batch's
// photons on 1, 2, 4 and 8 threads (same photons, fixed seeds, the faster
// of two runs) with the speed-up, the parallel efficiency and the CPU
// time against one thread's, beside what a pure arithmetic loop gets from
// the machine at the time and what 8 single-thread processes at once get
// from it for the same work. QEL_BENCH_NO_TABLES=1 runs the batches with
// the atomic-data library's own cross sections instead of the run's tables.

#include <omp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "engine/input/engine_input.h"
#include "engine/simulation.h"
#include "engine/transport/photon.h"
#include "qel_aux.h"
#include "qel_data.h"
#include "qel_main.h"
#include "qel_solid_angle.h"
#include "qel_xml.h"

namespace {

struct run_cost {
  std::vector<double> intensities;  // of the main line, per batch
  double cpu_seconds = 0.0;
};

double cpu_now() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }
double wall_now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

bool mode_wanted(const char *mode) {
  const char *only = std::getenv("QEL_BENCH_MODE");
  return only == nullptr || std::strcmp(only, mode) == 0;
}

// Wall time of a fixed amount of arithmetic shared by `threads` threads;
// cpu receives the CPU time it took.
double arithmetic_seconds(int threads, double &cpu) {
  const long work = 100000000L;
  double total = 0.0;
  const double start = wall_now(), start_cpu = cpu_now();
#pragma omp parallel num_threads(threads) reduction(+ : total)
  {
    double x = 0.0;
    for (long i = 0; i < work / threads; ++i) x += std::sin(static_cast<double>(i) * 1e-9);
    total += x;
  }
  const double seconds = wall_now() - start;
  cpu = cpu_now() - start_cpu;
  if (total == 42.0) std::printf(" ");  // keeps the loop
  return seconds;
}

// The main line's intensity over all orders in a flat history.
double line_total(const std::vector<double> &history, int n, int Z, int slot) {
  double sum = 0.0;
  for (int k = 0; k < n; ++k) sum += history[(static_cast<std::size_t>(Z - 1) * 385 + (slot - 1)) * n + k];
  return sum;
}

// The most intense fluorescence line of a history.
void main_line(const std::vector<double> &history, int n, int &Z, int &slot) {
  double best = -1.0;
  for (int z = 1; z <= 94; ++z)
    for (int s = 1; s <= 383; ++s) {
      const double v = line_total(history, n, z, s);
      if (v > best) {
        best = v;
        Z = z;
        slot = s;
      }
    }
}

run_cost run_batches(const qelvox_aux::qel_input &input, const qelvox_aux::qel_hdf5 &tables,
                     const qel_main_options &options, const qel_solid_angle *grid, int batches, int Z, int slot,
                     std::uint32_t first_seed) {
  run_cost cost;
  const int threads = options.omp_num_threads;
  for (int b = 0; b < batches; ++b) {
    std::vector<std::uint32_t> seeds(threads);
    for (int t = 0; t < threads; ++t) seeds[t] = first_seed + 7919u * (b * threads + t);
    qelvox_main::simulation_result result;
    const double start = cpu_now();
    if (!qelvox_main::run_simulation(input, tables, 1, options, grid, seeds, result,
                                     std::getenv("QEL_BENCH_NO_TABLES") == nullptr))
      std::exit(1);
    cost.cpu_seconds += cpu_now() - start;
    const auto &history = options.use_variance_reduction == 1 ? result.var_red_history : result.brute_history;
    cost.intensities.push_back(line_total(history, input.general.n_interactions_trajectory, Z, slot));
  }
  return cost;
}

// 1 / (relative variance of the batch mean x CPU time of all batches).
double figure_of_merit(const run_cost &cost, double &mean, double &relative_error) {
  const double b = static_cast<double>(cost.intensities.size());
  double sum = 0.0, sum2 = 0.0;
  for (double v : cost.intensities) {
    sum += v;
    sum2 += v * v;
  }
  mean = sum / b;
  const double variance_of_mean = std::max(0.0, (sum2 / b - mean * mean) / (b - 1.0));
  const double relative_variance = mean > 0.0 ? variance_of_mean / (mean * mean) : HUGE_VAL;
  relative_error = std::sqrt(relative_variance);
  return 1.0 / (relative_variance * cost.cpu_seconds);
}

// The wall time of 8 single-thread runs at once, each in a process of its
// own with an eighth of the photons: what the machine gives 8 copies of
// this very work, with no thread of the run waiting for another. The run
// on 8 threads is measured against it as well as against one thread: on a
// host whose cores differ in speed, or slow down together, one thread's
// time says more about the core it got than about the run.
double processes_seconds(const qelvox_aux::qel_input &input, const qelvox_aux::qel_hdf5 &tables,
                         qel_main_options options, const qel_solid_angle *grid) {
  constexpr int processes = 8;
  qelvox_aux::qel_input share = input;
  share.general.n_photons_line /= processes;
  share.general.n_photons_interval /= processes;
  options.omp_num_threads = 1;
  std::vector<pid_t> children;
  std::vector<int> pipes;
  const double start = wall_now();
  for (int p = 0; p < processes; ++p) {
    int ends[2];
    if (pipe(ends) != 0) return 0.0;
    const pid_t child = fork();
    if (child == 0) {
      close(ends[0]);
      const std::vector<std::uint32_t> seeds{300u + 11u * static_cast<std::uint32_t>(p)};
      qelvox_main::simulation_result result;
      const bool ran = qelvox_main::run_simulation(share, tables, 1, options, grid, seeds, result);
      const double end = wall_now();
      const bool told = write(ends[1], &end, sizeof end) == static_cast<ssize_t>(sizeof end);
      _exit(ran && told ? 0 : 1);
    }
    close(ends[1]);
    if (child < 0) return 0.0;
    children.push_back(child);
    pipes.push_back(ends[0]);
  }
  double last_end = start;
  bool all_ran = true;
  for (std::size_t p = 0; p < children.size(); ++p) {
    double end = 0.0;
    all_ran = read(pipes[p], &end, sizeof end) == static_cast<ssize_t>(sizeof end) && all_ran;
    close(pipes[p]);
    int status = 0;
    waitpid(children[p], &status, 0);
    all_ran = all_ran && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    last_end = std::max(last_end, end);
  }
  return all_ran ? last_end - start : 0.0;
}

// One batch's wall time on 1, 2, 4 and 8 threads: the same photons
// (counts made whole multiples of 8), seeds fixed, the faster of two runs.
void print_scaling(const char *mode, const qelvox_aux::qel_input &input, const qelvox_aux::qel_hdf5 &tables,
                   qel_main_options options, const qel_solid_angle *grid) {
  double single = 0.0, single_cpu = 0.0, eight = 0.0;
  std::printf("  %s speed-up (wall, efficiency, CPU / CPU on 1 thread):", mode);
  for (int threads : {1, 2, 4, 8}) {
    options.omp_num_threads = threads;
    std::vector<std::uint32_t> seeds(threads);
    for (int t = 0; t < threads; ++t) seeds[t] = 300u + 11u * static_cast<std::uint32_t>(t);
    double best = 1e300, best_cpu = 1e300;
    for (int repeat = 0; repeat < 2; ++repeat) {
      qelvox_main::simulation_result result;
      const double start = wall_now(), start_cpu = cpu_now();
      if (!qelvox_main::run_simulation(input, tables, 1, options, grid, seeds, result)) std::exit(1);
      best = std::min(best, wall_now() - start);
      best_cpu = std::min(best_cpu, cpu_now() - start_cpu);
    }
    if (threads == 1) {
      single = best;
      single_cpu = best_cpu;
    }
    if (threads == 8) eight = best;
    std::printf("  %d: %.3f s", threads, best);
    if (threads > 1)
      std::printf(" (%.2f, %.0f %%, %.0f %%)", single / best, 100.0 * single / best / threads,
                  100.0 * best_cpu / single_cpu);
  }
  double cpu_1 = 0.0, cpu_8 = 0.0;
  const double machine = arithmetic_seconds(1, cpu_1) / arithmetic_seconds(8, cpu_8);
  std::printf("; machine (an arithmetic loop) %.2f (%.0f %%, %.0f %%)\n", machine, 100.0 * machine / 8.0,
              100.0 * cpu_8 / cpu_1);
  const double processes =
      std::min(processes_seconds(input, tables, options, grid), processes_seconds(input, tables, options, grid));
  if (processes > 0.0)
    std::printf(
        "  %s 8 single-thread processes at once, an eighth of the photons each: %.3f s (speed-up %.2f, "
        "%.0f %%: the machine's for this work); 8 threads reach %.0f %% of their speed\n",
        mode, processes, single / processes, 100.0 * single / processes / 8.0, 100.0 * processes / eight);
}

// Scaled counts, whole multiples of the thread count: every thread takes
// the same share, and none is lost to the division among threads.
void scale_photons(qelvox_aux::qel_input &engine, const qel_input &input, double scale, int threads) {
  auto scaled = [scale, threads](int count) {
    const long per_thread = std::max(1L, std::lround(count * scale / threads));
    return static_cast<int>(per_thread * threads);
  };
  engine.general.n_photons_line = scaled(input.general->n_photons_line);
  engine.general.n_photons_interval = scaled(input.general->n_photons_interval);
}

void bench_example(const std::string &path, char *database, const char *cache, double plain_scale, double forced_scale,
                   int batches) {
  qel_input *input = nullptr;
  if (qel_read_input_xml(path.c_str(), &input) != 1) std::exit(1);
  qel_main_options options{};
  options.use_M_lines = 1;
  options.use_cascade_auger = 1;
  options.use_cascade_radiative = 1;
  options.omp_num_threads = qel_omp_get_max_threads();
  qel_main_options forced = options;
  forced.use_variance_reduction = 1;

  qel_inputFPtr handle = nullptr;
  qel_input_C2F(input, &handle);
  qel_init_input(&handle);
  qel_hdf5FPtr tables_handle = nullptr;
  if (qel_init_from_hdf5(database, handle, &tables_handle, forced) != 1) std::exit(1);
  qel_update_input_from_hdf5(handle, tables_handle);
  qelvox_aux::qel_input &engine = *qelvox_aux::from_handle(handle);
  const qelvox_aux::qel_hdf5 &tables = *qelvox_aux::from_handle(tables_handle);

  // The full grid, as a run without a cached one computes it; kept in a
  // cache of the benchmark's own, so that later runs time only the
  // simulations.
  qel_solid_angle *grid = nullptr;
  if (qel_find_solid_angle_match(cache, input, &grid, forced) != 1) std::exit(1);
  double grid_cpu = 0.0, grid_wall = 0.0;
  if (grid == nullptr) {
    char *key = nullptr;
    qel_write_input_xml_to_string(&key, input);
    const auto wall_start = std::chrono::steady_clock::now();
    const double cpu_start = cpu_now();
    if (qel_solid_angle_calculation_f(handle, &grid, key, forced) != 1) std::exit(1);
    grid_cpu = cpu_now() - cpu_start;
    grid_wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
    if (qel_update_solid_angle_hdf5_file(cache, grid) != 1) std::exit(1);
  }

  // The main line, from one forced run.
  scale_photons(engine, *input, forced_scale, options.omp_num_threads);
  qelvox_main::simulation_result pilot;
  std::vector<std::uint32_t> pilot_seeds(options.omp_num_threads, 99u);
  for (int t = 0; t < options.omp_num_threads; ++t) pilot_seeds[t] += 13u * t;
  qelvox_main::run_simulation(engine, tables, 1, forced, grid, pilot_seeds, pilot);
  int Z = 0, slot = 0;
  main_line(pilot.var_red_history, engine.general.n_interactions_trajectory, Z, slot);

  const char *scaling_factor = std::getenv("QEL_BENCH_SCALING");
  const bool scaling = scaling_factor != nullptr;
  const double scaling_scale = scaling && std::atof(scaling_factor) > 0.0 ? std::atof(scaling_factor) : 1.0;
  run_cost plain_cost, forced_cost;
  if (mode_wanted("plain")) {
    scale_photons(engine, *input, plain_scale, options.omp_num_threads);
    plain_cost = run_batches(engine, tables, options, nullptr, batches, Z, slot, 1000);
  }
  if (mode_wanted("forced")) {
    scale_photons(engine, *input, forced_scale, options.omp_num_threads);
    forced_cost = run_batches(engine, tables, forced, grid, batches, Z, slot, 5000);
  }
  double plain_mean = 0, plain_error = 0, forced_mean = 0, forced_error = 0;
  const double fom_plain = plain_cost.intensities.empty() ? 0.0 : figure_of_merit(plain_cost, plain_mean, plain_error);
  const double fom_forced =
      forced_cost.intensities.empty() ? 0.0 : figure_of_merit(forced_cost, forced_mean, forced_error);

  const std::string name = path.substr(path.find_last_of('/') + 1);
  std::printf("%s: main line Z %d slot %d (%d threads, %d batches)\n", name.c_str(), Z, slot, options.omp_num_threads,
              batches);
  if (grid_wall > 0.0)
    std::printf("  solid-angle grid 1000 x 1000 x %d: %.2f s wall, %.1f s CPU\n", hits_per_single, grid_wall, grid_cpu);
  else
    std::printf("  solid-angle grid from the benchmark's cache %s\n", cache);
  // The variance of b batch means is itself uncertain by sqrt(2 / (b - 1))
  // of its value (normal batch means), and so is the figure of merit.
  const double fom_uncertainty = batches > 1 ? 100.0 * std::sqrt(2.0 / (batches - 1)) : 0.0;
  std::printf("  plain : intensity %.5g +- %.2f %%, CPU %.2f s, FOM %.4g (+- %.0f %%)\n", plain_mean,
              100.0 * plain_error, plain_cost.cpu_seconds, fom_plain, fom_uncertainty);
  std::printf("  forced: intensity %.5g +- %.2f %%, CPU %.2f s, FOM %.4g (+- %.0f %%)\n", forced_mean,
              100.0 * forced_error, forced_cost.cpu_seconds, fom_forced, fom_uncertainty);
  if (fom_plain > 0.0 && fom_forced > 0.0)
    std::printf("  forced / plain figure of merit: %.1f\n", fom_forced / fom_plain);
  if (scaling && mode_wanted("plain")) {
    scale_photons(engine, *input, plain_scale * scaling_scale, 8);
    print_scaling("plain ", engine, tables, options, nullptr);
  }
  if (scaling && mode_wanted("forced")) {
    scale_photons(engine, *input, forced_scale * scaling_scale, 8);
    print_scaling("forced", engine, tables, forced, grid);
  }
  std::fflush(stdout);

  qel_free_solid_angle(grid);
  qel_free_hdf5_F(&tables_handle);
  qel_free_input_F(&handle);
  qel_free_input(input);
}

}  // namespace

int main(int argc, char **argv) {
  std::string database = argc > 1 ? argv[1] : QEL_BENCH_DATABASE;
  const double plain_scale = argc > 2 ? std::atof(argv[2]) : 1.0;
  const double forced_scale = argc > 3 ? std::atof(argv[3]) : 0.01;
  const int batches = argc > 4 ? std::atoi(argv[4]) : 8;
  qel_init_hdf5();
  if (qel_xmlLoadCatalog() != 1) return 1;
  char *cache = strdup(QEL_BENCH_CACHE);
  if (qel_get_solid_angle_file(&cache, 1) != 1) return 1;
  const char *only = std::getenv("QEL_BENCH_ONLY");
  for (const char *example : {"brass-tube.qlvi", "gold-film-synchrotron.qlvi", "painted-panel.qlvi"})
    if (only == nullptr || std::string(example).find(only) != std::string::npos)
      bench_example(std::string(QEL_EXAMPLES_DIR) + "/" + example, database.data(), cache, plain_scale, forced_scale,
                    batches);
  std::free(cache);
  return 0;
}
