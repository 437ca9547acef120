// The detector's solid-angle grid alone, as a run without a cached grid
// computes it: wall-clock and CPU time of the built-in calculation, and
// the grid's mean value to compare two builds by.
//
//   bench_solid_angle_grid [input.qlvi|default [threads [hits-per-point]]]
//
// By default the default input with a 0.1 mm iron sample, 8 threads and
// the library's hits_per_single (the grid's default settings).

#include <glib.h>
#include <libxml/xmlmemory.h>
#include <libxml/xmlstring.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "qel_aux.h"
#include "qel_data_structs.h"
#include "qel_solid_angle.h"
#include "qel_xml.h"

namespace {

double cpu_now() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

// The default input with one iron layer: the default has no sample, and
// the grid's extent follows from where the sample absorbs the beam.
qel_input *default_input_with_sample() {
  qel_input *input = qel_init_empty_input();
  qel_composition *composition = input->composition;
  composition->n_layers = 1;
  composition->layers = static_cast<qel_layer *>(g_malloc0(sizeof(qel_layer)));
  qel_layer &layer = composition->layers[0];
  layer.n_elements = 1;
  layer.Z = static_cast<int *>(g_malloc(sizeof(int)));
  layer.Z[0] = 26;
  layer.weight = static_cast<double *>(g_malloc(sizeof(double)));
  layer.weight[0] = 1.0;
  layer.density = 7.874;
  layer.thickness = 0.01;
  composition->reference_layer = 1;
  return input;
}

// A key text the calculation takes over and releases with xmlFree.
char *key_text(const char *text) { return reinterpret_cast<char *>(xmlStrdup(BAD_CAST text)); }

}  // namespace

int main(int argc, char **argv) {
  const std::string which = argc > 1 ? argv[1] : "default";
  qel_main_options options{};
  options.omp_num_threads = argc > 2 ? std::atoi(argv[2]) : 8;
  if (argc > 3) hits_per_single = std::atoi(argv[3]);

  if (qel_xmlLoadCatalog() != 1) return 1;
  qel_input *input = nullptr;
  if (which == "default") {
    input = default_input_with_sample();
  } else if (qel_read_input_xml(which.c_str(), &input) != 1) {
    return 1;
  }
  qel_inputFPtr handle = nullptr;
  qel_input_C2F(input, &handle);
  qel_init_input(&handle);

  qel_solid_angle *grid = nullptr;
  const auto wall_start = std::chrono::steady_clock::now();
  const double cpu_start = cpu_now();
  if (qel_solid_angle_calculation_f(handle, &grid, key_text("<bench/>"), options) != 1 || grid == nullptr) return 1;
  const double cpu_seconds = cpu_now() - cpu_start;
  const double wall_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();

  const long n = static_cast<long>(grid->grid_dims_r_n) * grid->grid_dims_theta_n;
  double sum = 0.0;
  for (long k = 0; k < n; ++k) sum += grid->solid_angles[k];
  std::printf("%s: solid-angle grid %d x %d x %d on %d threads: %.2f s wall, %.1f s CPU; mean value %.6e sr\n",
              which.c_str(), grid->grid_dims_r_n, grid->grid_dims_theta_n, hits_per_single, options.omp_num_threads,
              wall_seconds, cpu_seconds, sum / static_cast<double>(n));

  qel_free_solid_angle(grid);
  qel_free_input_F(&handle);
  qel_free_input(input);
  return 0;
}
