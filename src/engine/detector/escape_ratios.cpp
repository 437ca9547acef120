// Escape ratios of the detector crystal: how much of an absorbed photon's
// energy leaves the crystal again as a fluorescence or Compton-scattered
// photon, per incident energy. The crystal takes the place of the sample
// and a pencil beam hits it at normal incidence; every photon is forced to
// interact once, and the transport then tells whether what it emitted
// would interact again before leaving. Also the record's defaults and
// release, and the check of a user's detector-response module.

#include "engine/detector/escape_ratios.h"

#include <glib.h>
#include <gmodule.h>
#include <libxml/xmlmemory.h>
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <numbers>

#include "common/fatal.h"
#include "common/random_stream.h"
#include "engine/detector/detector_response.h"
#include "engine/detector/escape_transport.h"
#include "engine/input/geometry.h"
#include "engine/transport/cross_sections.h"
#include "engine/transport/run_context.h"
#include "engine/transport/scattering.h"
#include "engine/transport/source.h"
#include "engine/transport/transport.h"
#include "physics_db/tables.h"
#include "qel_aux.h"
#include "qel_data.h"
#include "qel_pht.h"
#include "qel_random.h"

namespace qelvox_detector {

using qelvox_aux::Array1D;
using qelvox_aux::Array2D;
using qelvox_main::qel_precalc_mu_cs;

energy_tally::energy_tally(int elements, const qel_escape_ratios_options &settings)
    : n_elements(elements),
      n_out(settings.n_compton_output_energies),
      compton_edge_min(settings.compton_output_energy_min),
      compton_bin_width(settings.compton_output_energy_delta),
      fluo(static_cast<std::size_t>(elements) * QEL_ESCAPE_RATIOS_N_LINES, 0.0),
      compton(static_cast<std::size_t>(std::max(n_out, 0)), 0.0) {}

void energy_tally::clear() {
  std::fill(fluo.begin(), fluo.end(), 0.0);
  std::fill(compton.begin(), compton.end(), 0.0);
  interacting_weight = 0.0;
}

escape_tallies::escape_tallies(int elements, const qel_escape_ratios_options &settings)
    : n_elements(elements),
      n_in(settings.n_input_energies),
      n_out(settings.n_compton_output_energies),
      fluo(static_cast<std::size_t>(elements) * QEL_ESCAPE_RATIOS_N_LINES * static_cast<std::size_t>(n_in), 0.0),
      compton(static_cast<std::size_t>(n_in) * static_cast<std::size_t>(n_out), 0.0),
      interacting_weight(static_cast<std::size_t>(n_in), 0.0) {}

void escape_tallies::store(int i, const energy_tally &tally) {
  const double W = tally.interacting_weight;
  interacting_weight[static_cast<std::size_t>(i - 1)] = W;
  if (!(W > 0.0)) return;
  // The energy's block of the fluorescence table is contiguous, its row of
  // the Compton table strided: written once per energy.
  std::transform(tally.fluo.begin(), tally.fluo.end(),
                 fluo.begin() + static_cast<std::ptrdiff_t>(tally.fluo.size()) * (i - 1),
                 [W](double v) { return v / W; });
  for (int j = 1; j <= n_out; ++j) compton_at(i, j) = tally.compton[static_cast<std::size_t>(j - 1)] / W;
}

void tally_escape(energy_tally &t, const qel_photon &photon, const qelvox_aux::qel_input &input) {
  if (photon.last_interaction == qelvox_aux::no_interaction) return;
  t.interacting_weight += photon.weight;
  if (photon.inside) return;  // absorbed again before it could leave
  if (photon.last_interaction == qelvox_aux::compton_interaction) {
    // Truncation toward zero: bin 1 also takes energies up to one bin
    // width below its lower edge.
    const double bin = std::trunc((photon.energy - t.compton_edge_min) / t.compton_bin_width);
    if (bin >= 0.0 && bin < static_cast<double>(t.n_out)) t.compton_at(static_cast<int>(bin) + 1) += photon.weight;
  } else if (photon.last_interaction == qelvox_aux::photoelectric_interaction) {
    const int line = photon.history(photon.n_interactions, 1);
    if (line < -QEL_ESCAPE_RATIOS_N_LINES || line > -1) return;
    const int element = photon.element_tables(input).zindex;
    t.fluo_at(element, -line) += photon.weight_escape;
  }
}

escape_progress::escape_progress(std::int64_t n_input_energies, std::int64_t n_photons, int threads) {
  const std::int64_t share = n_input_energies * n_photons / std::max(threads, 1);
  total_ = share / 100 * 100;
}

int escape_progress::advance() {
  ++count_;
  if (total_ <= 0 || next_ > 100) return 0;
  const std::int64_t percent = count_ * 100 / total_;
  if (percent < next_) return 0;
  ++next_;
  return static_cast<int>(std::min<std::int64_t>(percent, 100));
}

namespace {

template <class T>
T *copy_to_c(const std::vector<T> &values) {
  T *copy = g_new(T, std::max<std::size_t>(values.size(), 1));
  std::copy(values.begin(), values.end(), copy);
  return copy;
}

std::vector<double> uniform_axis(int n, double first, double step) {
  std::vector<double> axis(static_cast<std::size_t>(std::max(n, 0)));
  for (int i = 0; i < n; ++i) axis[static_cast<std::size_t>(i)] = first + i * step;
  return axis;
}

// Attenuation of every crystal layer at every line energy, so that an
// emitted fluorescence photon needs no fresh cross sections.
std::vector<qel_precalc_mu_cs> precalc_line_attenuation(const qelvox_aux::qel_composition &composition) {
  std::vector<qel_precalc_mu_cs> precalc(static_cast<std::size_t>(composition.n_layers));
  for (int layer = 1; layer <= composition.n_layers; ++layer) {
    auto &mu = precalc[static_cast<std::size_t>(layer - 1)].mu;
    mu.resize({qelvox_main::precalc_mu_elements, qelvox_main::n_lines_with_m});
    for (int l = 1; l <= qelvox_main::n_lines_with_m; ++l)
      for (int Z = 1; Z <= qelvox_main::precalc_mu_elements; ++Z)
        mu(Z, l) = qelvox_aux::qel_mu_calc_qel_layer_single_energy(composition.layers(layer), pht::LineEnergy(Z, -l));
  }
  return precalc;
}

// A linear polarisation of random orientation perpendicular to the beam.
void polarise(qel_photon &photon, gsl_rng *rng) {
  const double phi = 2.0 * std::numbers::pi * qelvox_main::uniform(rng);
  photon.elecv = qelvox_main::electric_vector_across({std::cos(phi), std::sin(phi), 0.0}, photon.dirv);
}

// What one thread keeps from one incident energy to the next: the tally of
// the energy it handles, the polar-angle rows at that energy, and the
// storage of a photon's history and attenuation, handed from one photon to
// the next instead of being allocated afresh.
struct thread_work {
  energy_tally tally;
  qelvox_main::fixed_energy_angles angles;
  Array2D<int> history;
  Array1D<double> mus;
  std::unique_ptr<escape_energy_path> lean;  // where the crystal takes the lean path
  // Its deviates: those of the thread's GSL generator, made in blocks.
  std::unique_ptr<qelvox_main::mt19937_block> lean_uniform;
};

struct energy_run {
  const qelvox_main::run_context &context;
  int n_photons;
  const escape_crystal *crystal;  // nullptr: the general transport
};

void report_progress(escape_progress *progress, int verbose) {
  if (progress == nullptr) return;
  const int percent = progress->advance();
  if (percent > 0 && verbose == 1) {
    std::printf("Escape peak ratios calculation at %3i %%\n", percent);
    std::fflush(stdout);
  }
}

// A new source photon of the energy, its layers' attenuation `mus`, with
// the storage left by the previous one.
void start_photon(qel_photon &photon, thread_work &work, const qelvox_aux::qel_input &input, double energy,
                  const Array1D<double> &mus) {
  photon.history = std::move(work.history);
  photon.history.resize({input.general.n_interactions_trajectory, 3});
  photon.history(1, 1) = 0;
  photon.energy = energy;
  photon.mus = std::move(work.mus);
  photon.mus = mus;
  photon.current_layer = 1;
}

// The photons of one energy on the general transport.
void transport_photons(const energy_run &run, double energy, gsl_rng *rng, thread_work &work, escape_progress *progress,
                       int verbose) {
  const qelvox_aux::qel_input &input = run.context.input;
  qel_energy_discrete source{};
  source.energy = energy;
  source.horizontal_intensity = 1.0;
  source.vertical_intensity = 1.0;
  const Array1D<double> mus = qelvox_aux::qel_mu_calc_qel_composition_single_energy(input.composition, energy);
  work.angles.prepare(input, energy);
  const qelvox_main::fixed_energy_angles_scope angles(&work.angles);

  for (int n = 0; n < run.n_photons; ++n) {
    qel_photon photon;
    start_photon(photon, work, input, energy, mus);
    qelvox_main::qel_coords_dir_disc(rng, source, input.geometry, photon);
    photon.weight = 1.0;
    photon.weight_escape = 1.0;
    polarise(photon, rng);
    if (qelvox_main::qel_photon_shift_first_layer(photon, input.composition, input.geometry)) {
      qelvox_main::qel_simulate_photon(photon, run.context, rng);
      tally_escape(work.tally, photon, input);
    }
    work.history = std::move(photon.history);
    work.mus = std::move(photon.mus);
    report_progress(progress, verbose);
  }
}

// All photons of incident energy i, then its normalisation. Thread 0
// reports progress.
void simulate_energy(const energy_run &run, int i, double energy, gsl_rng *rng, thread_work &work,
                     escape_tallies &tallies, escape_progress *progress, int verbose) {
  work.tally.clear();
  if (run.crystal != nullptr) {
    work.lean->prepare(energy);
    for (int n = 0; n < run.n_photons; ++n) {
      work.lean->simulate_photon(work.tally, *work.lean_uniform);
      report_progress(progress, verbose);
    }
  } else {
    transport_photons(run, energy, rng, work, progress, verbose);
  }
  tallies.store(i, work.tally);
}

qel_escape_ratios *new_record(const escape_tallies &tallies, const std::vector<int> &Z,
                              const std::vector<double> &input_energies, const std::vector<double> &output_edges,
                              char *input_string) {
  auto *record = g_new0(qel_escape_ratios, 1);
  record->n_elements = tallies.n_elements;
  record->n_fluo_input_energies = tallies.n_in;
  record->n_compton_input_energies = tallies.n_in;
  record->n_compton_output_energies = tallies.n_out;
  record->Z = copy_to_c(Z);
  record->fluo_escape_ratios = copy_to_c(tallies.fluo);
  record->fluo_escape_input_energies = copy_to_c(input_energies);
  record->compton_escape_input_energies = record->fluo_escape_input_energies;
  record->compton_escape_ratios = copy_to_c(tallies.compton);
  record->compton_escape_output_energies = copy_to_c(output_edges);
  record->qel_input_string = input_string;
  return record;
}

bool usable_settings(const qel_escape_ratios_options &s) {
  return s.n_input_energies >= 1 && s.n_compton_output_energies >= 2 && s.n_photons >= 1 &&
         s.input_energy_min >= qelvox_aux::energy_threshold && s.input_energy_delta > 0.0 &&
         s.input_energy_min + (s.n_input_energies - 1) * s.input_energy_delta < qelvox_aux::energy_max &&
         s.compton_output_energy_min > 0.0 && s.compton_output_energy_delta > 0.0;
}

}  // namespace

void escape_ratios_engine(qel_inputFPtr input_handle, qel_hdf5FPtr tables_handle, qel_escape_ratios **escape_ratios,
                          char *input_string, qel_main_options options, qel_escape_ratios_options settings,
                          escape_photon_path path) {
  const qelvox_aux::qel_input &input = *qelvox_aux::from_handle(input_handle);
  const qelvox_aux::qel_hdf5 &tables = *qelvox_aux::from_handle(tables_handle);
  if (!usable_settings(settings)) {
    std::fprintf(stderr, "Invalid escape ratios settings: the calculation cannot run\n");
    if (input_string != nullptr) xmlFree(input_string);
    return;
  }
  const int threads = options.omp_num_threads > 0 ? options.omp_num_threads : omp_get_max_threads();

  const std::vector<double> input_energies =
      uniform_axis(settings.n_input_energies, settings.input_energy_min, settings.input_energy_delta);
  const std::vector<double> output_edges = uniform_axis(
      settings.n_compton_output_energies, settings.compton_output_energy_min, settings.compton_output_energy_delta);
  std::vector<int> Z;
  for (long k = 1; k <= tables.qel_hdf5_zs.extent(0); ++k) Z.push_back(tables.qel_hdf5_zs(k).z);
  escape_tallies tallies(static_cast<int>(Z.size()), settings);

  std::vector<std::uint32_t> seeds(static_cast<std::size_t>(threads));
  if (qel_get_random_numbers(seeds.data(), threads) != 1) {
    if (input_string != nullptr) xmlFree(input_string);
    return;
  }
  std::vector<int> crystal_elements;
  for (int i = 1; i <= input.composition.n_layers; ++i)
    for (int k = 1; k <= input.composition.layers(i).n_elements; ++k)
      crystal_elements.push_back(input.composition.layers(i).Z(k));
  // No forced detection here: no vacancy sets.
  const qelvox_main::cross_section_tables cross_sections(crystal_elements, input_energies.back(), 0, threads);
  const std::vector<qel_precalc_mu_cs> precalc = precalc_line_attenuation(input.composition);

  // No cascades, no forced detection: one interaction forced in the
  // crystal, and the fluorescence lines' attenuation from the table.
  qel_main_options photon_options{};
  photon_options.escape_ratios_mode = 1;
  const qelvox_main::run_context context{input, tables, photon_options, qelvox_aux::qel_cascade_none, &precalc};
  std::unique_ptr<const escape_crystal> crystal;
  if (path == escape_photon_path::lean_where_it_fits && escape_crystal::fits(input)) {
    const qelvox_main::cross_section_scope scope(&cross_sections);  // its line rates from the run's tables
    crystal = std::make_unique<const escape_crystal>(context);
  }
  const energy_run run{context, settings.n_photons, crystal.get()};
  const int verbose = options.verbose;

  // An exception must not leave the region: an energy without the memory
  // for its photons marks the run as failed, which then returns no record.
  std::atomic<bool> out_of_memory{false};
#pragma omp parallel num_threads(threads) default(none) \
    shared(run, seeds, input_energies, tallies, verbose, settings, out_of_memory, threads, cross_sections)
  {
    const qelvox_main::cross_section_scope scope(&cross_sections);
    const int thread = omp_get_thread_num();
    // Thread 0 counts its photons in a record of its own: kept beside the
    // run's shared records, written once per photon, it would take from
    // the other threads the cache line they read those from.
    escape_progress progress(settings.n_input_energies, settings.n_photons, threads);
    const std::uint32_t seed = seeds[static_cast<std::size_t>(thread)];
    qelvox_main::rng_ptr rng;
    std::unique_ptr<thread_work> work;
    try {
      work = std::make_unique<thread_work>(thread_work{energy_tally(tallies.n_elements, settings), {}, {}, {}, {}, {}});
      if (run.crystal != nullptr) {
        work->lean = std::make_unique<escape_energy_path>(*run.crystal);
        work->lean_uniform = std::make_unique<qelvox_main::mt19937_block>(seed);
      } else {
        rng = qelvox_main::make_mt19937(seed);
      }
    } catch (const std::bad_alloc &) {
      out_of_memory = true;
    }
#pragma omp for schedule(dynamic, 1)
    for (int i = 1; i <= settings.n_input_energies; ++i) {
      try {
        if (!out_of_memory)
          simulate_energy(run, i, input_energies[static_cast<std::size_t>(i - 1)], rng.get(), *work, tallies,
                          thread == 0 ? &progress : nullptr, verbose);
      } catch (const std::bad_alloc &) {
        out_of_memory = true;
      }
    }
  }
  if (out_of_memory) {
    std::fprintf(stderr, "Not enough memory for the escape ratios\n");
    if (input_string != nullptr) xmlFree(input_string);
    return;
  }

  *escape_ratios = new_record(tallies, Z, input_energies, output_edges, input_string);
  if (options.verbose == 1) {
    std::printf("Escape peak ratios calculation finished\n");
    std::fflush(stdout);
  }
}

void escape_ratios_calculation(qel_input *input, qel_escape_ratios **escape_ratios, char *input_string, char *hdf5_file,
                               qel_main_options options, qel_escape_ratios_options escape_ratios_options,
                               const escape_run_choices &choices) {
  if (input == nullptr || input->detector == nullptr || input->detector->n_crystal_layers < 1) {
    std::fprintf(stderr, "The detector has no crystal layers: escape ratios cannot be calculated\n");
    if (input_string != nullptr) xmlFree(input_string);
    return;
  }
  // The crystal alone, as a slab perpendicular to a pencil beam.
  qel_input *crystal = nullptr;
  qel_copy_input(input, &crystal);
  qel_free_composition(crystal->composition);
  qel_copy_abs_or_crystal2composition(crystal->detector->crystal_layers, crystal->detector->n_crystal_layers,
                                      &crystal->composition);
  crystal->composition->reference_layer = 1;
  qel_geometry &geometry = *crystal->geometry;
  geometry.d_sample_source = 1.0;
  for (int k = 0; k < 3; ++k) geometry.n_sample_orientation[k] = choices.crystal_normal[static_cast<std::size_t>(k)];
  geometry.d_source_slit = 1.0;
  geometry.slit_size_x = 1e-4;
  geometry.slit_size_y = 1e-4;
  crystal->general->n_photons_line = 100000;
  crystal->general->n_interactions_trajectory = 1;

  qel_inputFPtr engine = nullptr;
  qel_input_C2F(crystal, &engine);
  if (qel_init_input_escape_ratios(&engine) == 0) qelvox_main::fatal({});

  qel_main_options run_options{};
  run_options.verbose = options.verbose;
  run_options.omp_num_threads = options.omp_num_threads;
  run_options.extra_verbose = options.extra_verbose;

  qel_init_hdf5();  // once per process; the reader needs its type copies
  qel_hdf5FPtr tables = nullptr;
  if (qel_init_from_hdf5(hdf5_file, engine, &tables, run_options) == 0)
    qelvox_main::fatal({"Could not initialize from hdf5 data file"});
  qel_update_input_from_hdf5(engine, tables);
  escape_ratios_engine(engine, tables, escape_ratios, input_string, run_options, escape_ratios_options, choices.path);
  qel_free_hdf5_F(&tables);
  qel_free_input_F(&engine);
  qel_free_input(crystal);
}

}  // namespace qelvox_detector

using namespace qelvox_detector;

extern "C" {

qel_escape_ratios_options qel_get_default_escape_ratios_options(void) {
  qel_escape_ratios_options options{};
  options.n_input_energies = 1990;
  options.n_compton_output_energies = 1999;
  options.n_photons = 500000;
  options.input_energy_min = 1.0;
  options.input_energy_delta = 0.1;
  options.compton_output_energy_min = 0.1;
  options.compton_output_energy_delta = 0.1;
  return options;
}

void qel_free_escape_ratios(qel_escape_ratios *escape_ratios) {
  if (escape_ratios == nullptr) return;
  g_free(escape_ratios->Z);
  g_free(escape_ratios->fluo_escape_ratios);
  if (escape_ratios->compton_escape_input_energies != escape_ratios->fluo_escape_input_energies)
    g_free(escape_ratios->compton_escape_input_energies);
  g_free(escape_ratios->fluo_escape_input_energies);
  g_free(escape_ratios->compton_escape_ratios);
  g_free(escape_ratios->compton_escape_output_energies);
  if (escape_ratios->qel_input_string != nullptr) xmlFree(escape_ratios->qel_input_string);
  g_free(escape_ratios);
}

void qel_escape_ratios_calculation_engine(qel_inputFPtr input_handle, qel_hdf5FPtr tables_handle,
                                          qel_escape_ratios **escape_ratios, char *input_string,
                                          qel_main_options options, qel_escape_ratios_options settings) {
  escape_ratios_engine(input_handle, tables_handle, escape_ratios, input_string, options, settings,
                       escape_photon_path::lean_where_it_fits);
}

void qel_escape_ratios_calculation(qel_input *input, qel_escape_ratios **escape_ratios, char *input_string,
                                   char *hdf5_file, qel_main_options options,
                                   qel_escape_ratios_options escape_ratios_options) {
  escape_ratios_calculation(input, escape_ratios, input_string, hdf5_file, options, escape_ratios_options, {});
}

int qel_check_detector_convolute_plugin(char *path) {
  if (!g_module_supported()) {
    std::fprintf(stderr, "No module support on this platform: cannot use custom detector convolution routine\n");
    return -1;
  }
  if (path == nullptr || *path == '\0') {
    // GModule would open the program itself for a missing path.
    std::fprintf(stderr, "Could not open %s: %s\n", "(no path)", "no module file given");
    return 0;
  }
  GModule *module = g_module_open(path, static_cast<GModuleFlags>(0));
  if (module == nullptr) {
    std::fprintf(stderr, "Could not open %s: %s\n", path, g_module_error());
    return 0;
  }
  gpointer entry = nullptr;
  if (!g_module_symbol(module, "qel_detector_convolute_all_custom", &entry) || entry == nullptr) {
    std::fprintf(stderr, "Error retrieving qel_detector_convolute_all_custom in %s: %s\n", path, g_module_error());
    // A module without the entry is of no use: do not keep it loaded.
    g_module_close(module);
    return 0;
  }
  if (!g_module_close(module)) {
    std::fprintf(stderr, "Warning: could not close module %s: %s\n", path, g_module_error());
    return 0;
  }
  return 1;
}

}  // extern "C"
