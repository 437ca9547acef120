// Checksums of the raw results of the example inputs with fixed seeds,
// plain and forced, so that two builds can be compared bit for bit:
//
//   bench_fixed_seeds database solid-angle-cache [threads [photon-scale]]
//
// On one thread (the default): on several, the threads share the photons
// out as they go, so which generator draws which photon varies from run
// to run. Both builds must read the same solid-angle cache (the grid itself is
// drawn from fresh seeds): the first run fills it, later ones reuse it.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/input/engine_input.h"
#include "engine/simulation.h"
#include "qel_aux.h"
#include "qel_data.h"
#include "qel_main.h"
#include "qel_solid_angle.h"
#include "qel_xml.h"

namespace {

// FNV-1a over the bytes of the values.
std::uint64_t checksum(const std::vector<double> &values) {
  std::uint64_t h = 1469598103934665603ull;
  const auto *bytes = reinterpret_cast<const unsigned char *>(values.data());
  for (std::size_t i = 0; i < values.size() * sizeof(double); ++i) h = (h ^ bytes[i]) * 1099511628211ull;
  return h;
}

void run_example(const std::string &path, char *database, const char *cache, int threads, double scale) {
  qel_input *input = nullptr;
  if (qel_read_input_xml(path.c_str(), &input) != 1) std::exit(1);
  qel_main_options options{};
  options.use_M_lines = 1;
  options.use_cascade_auger = 1;
  options.use_cascade_radiative = 1;
  options.omp_num_threads = threads;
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
  engine.general.n_photons_line = static_cast<int>(input->general->n_photons_line * scale);
  engine.general.n_photons_interval = static_cast<int>(input->general->n_photons_interval * scale);

  qel_solid_angle *grid = nullptr;
  if (qel_find_solid_angle_match(cache, input, &grid, forced) != 1) std::exit(1);
  if (grid == nullptr) {
    char *key = nullptr;
    qel_write_input_xml_to_string(&key, input);
    if (qel_solid_angle_calculation_f(handle, &grid, key, forced) != 1) std::exit(1);
    if (qel_update_solid_angle_hdf5_file(cache, grid) != 1) std::exit(1);
  }

  std::vector<std::uint32_t> seeds(threads);
  for (int t = 0; t < threads; ++t) seeds[t] = 20261226u + 7919u * t;
  const std::string name = path.substr(path.find_last_of('/') + 1);
  // Each mode also with the shell-resolved Compton model.
  qel_main_options plain_shells = options, forced_shells = forced;
  plain_shells.use_advanced_compton = forced_shells.use_advanced_compton = 1;
  for (const qel_main_options *o : {&options, &plain_shells, &forced, &forced_shells}) {
    qelvox_main::simulation_result result;
    if (!qelvox_main::run_simulation(engine, tables, 1, *o, grid, seeds, result)) std::exit(1);
    std::printf("%s %s%s: spectra %016llx history %016llx forced history %016llx\n", name.c_str(),
                o->use_variance_reduction == 1 ? "forced" : "plain ", o->use_advanced_compton == 1 ? " shells" : "",
                static_cast<unsigned long long>(checksum(result.channels)),
                static_cast<unsigned long long>(checksum(result.brute_history)),
                static_cast<unsigned long long>(checksum(result.var_red_history)));
  }
  qel_free_solid_angle(grid);
  qel_free_hdf5_F(&tables_handle);
  qel_free_input_F(&handle);
  qel_free_input(input);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 3) {
    std::fprintf(stderr, "Usage: bench_fixed_seeds database solid-angle-cache [threads [photon-scale]]\n");
    return 1;
  }
  const int threads = argc > 3 ? std::atoi(argv[3]) : 1;
  const double scale = argc > 4 ? std::atof(argv[4]) : 0.05;
  qel_init_hdf5();
  if (qel_xmlLoadCatalog() != 1) return 1;
  char *cache = strdup(argv[2]);
  if (qel_get_solid_angle_file(&cache, 1) != 1) return 1;
  for (const char *example : {"brass-tube.qlvi", "gold-film-synchrotron.qlvi", "painted-panel.qlvi"})
    run_example(std::string(QEL_EXAMPLES_DIR) + "/" + example, argv[1], cache, threads, scale);
  std::free(cache);
  return 0;
}
