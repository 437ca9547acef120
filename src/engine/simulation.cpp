// One Monte Carlo run: source photons of every continuous interval and
// discrete line, each transported through the sample, the detected ones
// tallied per interaction order into spectra and per element and line
// into the histories. One parallel region; each thread takes chunks of
// the run's photons as it becomes free (engine/photon_chunks.h) and
// follows them with its own generator into its own tallies, which are
// summed in thread order afterwards. On one thread a given seed always
// gives the same result; on several, which thread drew which photons
// depends on their speeds. The threads are plain ones
// (common/thread_team.h).

#include <glib.h>
#include <gsl/gsl_randist.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

#include "common/fatal.h"
#include "common/numeric.h"
#include "common/random_stream.h"
#include "common/thread_team.h"
#include "engine/forced_detection/detector_scattering_tables.h"
#include "engine/forced_detection/forced_detection.h"
#include "engine/input/geometry.h"
#include "engine/photon_chunks.h"
#include "engine/simulation.h"
#include "engine/transport/cross_sections.h"
#include "engine/transport/layer_attenuation_tables.h"
#include "engine/transport/photon.h"
#include "engine/transport/run_context.h"
#include "engine/transport/scattering.h"
#include "engine/transport/source.h"
#include "engine/transport/transport.h"
#include "qel_main.h"
#include "qel_pht.h"
#include "qel_random.h"
#include "qel_solid_angle.h"

namespace qelvox_main {

using namespace qelvox_aux;

void qel_tallies::allocate(int n_interactions, int nchannels, std::span<const int> Zs, bool forced) {
  history_row.fill(0);
  int rows = 0;
  for (int Z : Zs)
    if (Z >= 1 && Z <= n_history_elements && history_row[Z] == 0) history_row[Z] = ++rows;
  spectrum.resize({nchannels, n_interactions + 1}, {0, 0});
  brute_history.resize({n_interactions, n_line_slots, std::max(rows, 1)});
  if (forced) var_red_history.resize({n_interactions, n_line_slots, std::max(rows, 1)});
}

namespace {

// Adds the tallies of threads 1.. to those of thread 0, value by value in
// thread order, so the sums do not depend on which thread adds which part.
// Part `part` of n_parts: an even share of every array's values.
void merge_in_thread_order(std::vector<qel_tallies> &tallies, int part, int n_parts) {
  auto merge = [&tallies, part, n_parts](auto member) {
    const std::span<double> target = (tallies[0].*member).flat();
    std::vector<const double *> sources;
    for (std::size_t t = 1; t < tallies.size(); ++t)
      if ((tallies[t].*member).allocated()) sources.push_back((tallies[t].*member).data());
    const std::size_t n = target.size();
    const std::size_t begin = n * part / n_parts, end = n * (part + 1) / n_parts;
    for (std::size_t i = begin; i < end; ++i) {
      double sum = target[i];
      for (const double *source : sources) sum += source[i];
      target[i] = sum;
    }
  };
  merge(&qel_tallies::spectrum);
  merge(&qel_tallies::brute_history);
  merge(&qel_tallies::var_red_history);
}

// Transmission through a stack of absorber layers at E keV.
double absorber_transmission(const Array1D<qel_layer> &layers, int n_layers, double energy) {
  double factor = 1.0;
  for (int i = 1; i <= n_layers; ++i) {
    const qel_layer &layer = layers(i);
    factor *= std::exp(-layer.density * layer.thickness * qel_mu_calc_qel_layer_single_energy(layer, energy));
  }
  return factor;
}

// Fraction absorbed in the detector crystal layers at E keV.
double crystal_absorption(const qel_detector &detector, double energy) {
  double factor = 1.0;
  for (int i = 1; i <= detector.n_crystal_layers; ++i) {
    const qel_layer &layer = detector.crystal_layers(i);
    factor *= -std::expm1(-layer.density * layer.thickness * qel_mu_calc_qel_layer_single_energy(layer, energy));
  }
  return factor;
}

double detection_factor(const qel_input &input, double energy) {
  return absorber_transmission(input.absorbers.det_layers, input.absorbers.n_det_layers, energy) *
         crystal_absorption(input.detector, energy);
}

double excitation_transmission(const qel_input &input, double energy) {
  return absorber_transmission(input.absorbers.exc_layers, input.absorbers.n_exc_layers, energy);
}

int cascade_type(const qel_main_options &options) {
  if (options.use_cascade_auger == 1)
    return options.use_cascade_radiative == 1 ? qel_cascade_full : qel_cascade_nonradiative;
  return options.use_cascade_radiative == 1 ? qel_cascade_radiative : qel_cascade_none;
}

// Everything that depends only on the input, computed once and read by
// every thread.
struct run_tables {
  int n_lines = 0;
  Array2D<double> lineenergies;  // (Z = 1..100, slot 1..n_lines), keV
  Array2D<double> det_corr_all;  // (Z = 1..100, slot 1..n_lines)
  std::vector<qel_precalc_mu_cs> precalc_mu_cs;
  int cascade_type = qel_cascade_none;
  std::unique_ptr<qelvox_varred::detected_lines> detected_lines;                 // with forced detection
  std::shared_ptr<const cross_section_tables> cross_sections;                    // none: every look-up asks the library
  std::unique_ptr<layer_attenuation_tables> layer_attenuation;                   // with forced detection and tables
  std::unique_ptr<qelvox_varred::detector_scattering_tables> scattering_tables;  // the same
};

// The highest energy a photon of the run can have: the excitation's
// highest, with room for the broadening of discrete lines (drawn energies
// beyond it are looked up in the library).
double highest_run_energy(const qel_excitation &excitation) {
  double highest = energy_threshold;
  for (int i = 1; i <= excitation.n_continuous; ++i) highest = std::max(highest, excitation.continuous(i).energy);
  for (int i = 1; i <= excitation.n_discrete; ++i) {
    const ::qel_energy_discrete &line = excitation.discrete(i);
    const double spread = line.distribution_type == qel_discrete_monochromatic ? 0.0 : 5.0 * line.scale_parameter;
    highest = std::max(highest, line.energy + spread);
  }
  return std::min(highest, energy_max);
}

// The elements whose attenuation the run asks for: those of the sample's
// layers, which the transport looks up at every step, and those of the
// absorbers and the detector crystal, which the line and channel
// corrections of every run ask for.
std::vector<int> run_elements(const qel_input &input) {
  std::vector<int> Zs;
  auto add = [&Zs](const Array1D<qel_layer> &layers, int n_layers) {
    for (int i = 1; i <= n_layers; ++i)
      for (int k = 1; k <= layers(i).n_elements; ++k) Zs.push_back(layers(i).Z(k));
  };
  add(input.composition.layers, input.composition.n_layers);
  add(input.absorbers.exc_layers, input.absorbers.n_exc_layers);
  add(input.absorbers.det_layers, input.absorbers.n_det_layers);
  add(input.detector.crystal_layers, input.detector.n_crystal_layers);
  return Zs;
}

run_tables make_run_tables(const qel_input &input, const qel_hdf5 &tables, const qel_main_options &options,
                           int n_threads, std::shared_ptr<const cross_section_tables> cross_sections) {
  run_tables run;
  run.n_lines = options.use_M_lines == 1 ? n_lines_with_m : n_lines_without_m;
  run.cascade_type = cascade_type(options);
  run.cross_sections = std::move(cross_sections);
  run.lineenergies.resize({n_history_elements, run.n_lines});
  run.det_corr_all.resize({n_history_elements, run.n_lines});
  std::fill(run.det_corr_all.flat().begin(), run.det_corr_all.flat().end(), 1.0);

  std::vector<int> loaded;
  for (int Z = 1; Z <= max_atomic_number; ++Z)
    if (tables.uniqz(Z) > 0) loaded.push_back(Z);

  // Elements without tables never emit: their entries stay 0.
  run.precalc_mu_cs.resize(input.composition.n_layers);
  for (auto &layer : run.precalc_mu_cs) layer.mu.resize({precalc_mu_elements, n_lines_with_m});
  const int n_loaded = static_cast<int>(loaded.size());
  std::atomic<int> next{0};
  run_on_threads(std::clamp(n_threads, 1, std::max(n_loaded, 1)), [&](int) {
    const cross_section_scope scope(run.cross_sections.get());
    for (int k = next++; k < n_loaded; k = next++) {
      const int Z = loaded[k];
      for (int s = 1; s <= run.n_lines; ++s) {
        const double energy = pht::LineEnergy(Z, -s);
        run.lineenergies(Z, s) = energy;
        run.det_corr_all(Z, s) = detection_factor(input, energy);
        for (int i = 1; i <= input.composition.n_layers; ++i)
          run.precalc_mu_cs[i - 1].mu(Z, s) = qel_mu_calc_qel_layer_single_energy(input.composition.layers(i), energy);
      }
    }
  });
  if (options.use_variance_reduction == 1) {
    run.detected_lines =
        std::make_unique<qelvox_varred::detected_lines>(run.lineenergies, run.det_corr_all, run.n_lines);
    if (run.cross_sections) {
      run.layer_attenuation = std::make_unique<layer_attenuation_tables>(*run.cross_sections, input.composition);
      run.scattering_tables = std::make_unique<qelvox_varred::detector_scattering_tables>(
          unique_sample_elements(input.composition), highest_run_energy(input.excitation));
    }
  }
  return run;
}

// What make_run_tables reads of its arguments, as numbers: two runs with
// the same fingerprint get the same tables.
std::vector<double> run_tables_fingerprint(const qel_input &input, const qel_hdf5 &tables,
                                           const qel_main_options &options,
                                           const cross_section_tables *cross_sections) {
  std::vector<double> key{static_cast<double>(options.use_M_lines), static_cast<double>(cascade_type(options)),
                          static_cast<double>(options.use_variance_reduction),
                          static_cast<double>(reinterpret_cast<std::uintptr_t>(cross_sections)),
                          highest_run_energy(input.excitation)};
  for (int Z = 1; Z <= max_atomic_number; ++Z)
    if (tables.uniqz(Z) > 0) key.push_back(Z);
  auto add = [&key](const Array1D<qel_layer> &layers, int n_layers) {
    key.push_back(-1.0 - n_layers);  // a marker that no element or value takes
    for (int i = 1; i <= n_layers; ++i) {
      const qel_layer &layer = layers(i);
      key.insert(key.end(), {static_cast<double>(layer.n_elements), layer.density, layer.thickness});
      for (int k = 1; k <= layer.n_elements; ++k)
        key.insert(key.end(), {static_cast<double>(layer.Z(k)), layer.weight(k)});
    }
  };
  add(input.composition.layers, input.composition.n_layers);
  add(input.absorbers.det_layers, input.absorbers.n_det_layers);
  add(input.detector.crystal_layers, input.detector.n_crystal_layers);
  return key;
}

// The run's tables, shared with the runs before it that had the same
// fingerprint: a benchmark's batches, a batch of one input or a graphical
// program's repeated runs fill them once. A few sets are kept (a plain
// and a forced run of one input need two).
std::shared_ptr<const run_tables> shared_run_tables(const qel_input &input, const qel_hdf5 &tables,
                                                    const qel_main_options &options, int n_threads, bool tabulated) {
  constexpr std::size_t kept = 4;
  static std::mutex guard;
  static std::vector<std::pair<std::vector<double>, std::shared_ptr<const run_tables>>> recent;  // the newest last
  std::shared_ptr<const cross_section_tables> cross_sections;
  if (tabulated)
    cross_sections =
        shared_cross_section_tables(run_elements(input), highest_run_energy(input.excitation),
                                    options.use_variance_reduction == 1 ? cascade_type(options) : 0, n_threads);
  std::vector<double> key = run_tables_fingerprint(input, tables, options, cross_sections.get());
  {
    const std::lock_guard<std::mutex> lock(guard);
    for (const auto &[fingerprint, made] : recent)
      if (fingerprint == key) return made;
  }
  auto made = std::make_shared<const run_tables>(make_run_tables(input, tables, options, n_threads, cross_sections));
  const std::lock_guard<std::mutex> lock(guard);
  if (recent.size() == kept) recent.erase(recent.begin());
  recent.emplace_back(std::move(key), made);
  return made;
}

// The photons of one interval or line that this host simulates: n shared
// among n_threads x n_mpi_hosts parts as if each part were a fixed
// thread's, the remainder going to the first parts, so that every photon
// the weights count is simulated.
std::int64_t host_photons(int n, int n_threads, int n_mpi_hosts) {
  const int parts = n_threads * n_mpi_hosts;
  return static_cast<std::int64_t>(n / parts) * n_threads + std::min(n_threads, n % parts);
}

// One thread's part of the run: chunks of the run's photons, taken until
// none are left, with the thread's own generator and tallies.
class thread_run {
 public:
  thread_run(const qel_input &input, const qel_hdf5 &tables, const run_tables &run, const qel_main_options &options,
             const ::qel_solid_angle *solid_angle, std::uint32_t seed, qel_tallies &tallies, photon_chunks &chunks,
             run_progress &progress)
      : input_(input),
        run_(run),
        options_(options),
        context_{input,
                 tables,
                 options,
                 run.cascade_type,
                 &run.precalc_mu_cs,
                 &run.lineenergies,
                 solid_angle,
                 run.detected_lines.get(),
                 &tallies,
                 run.layer_attenuation.get(),
                 run.scattering_tables.get(),
                 &forced_scratch_},
        rng_(make_mt19937(seed)),
        tallies_(tallies),
        chunks_(chunks),
        progress_(progress),
        n_interactions_(input.general.n_interactions_trajectory) {}

  void run() {
    const cross_section_scope scope(run_.cross_sections.get());
    std::int64_t begin = 0, end = 0;
    while (chunks_.take(begin, end)) {
      while (begin < end) {
        const photon_range range = chunks_.range_at(begin, end);
        if (range.continuous)
          simulate_interval(range.segment, range.first, range.count);
        else
          simulate_line(range.segment, range.first, range.count);
        begin += range.count;
      }
      report_progress();
    }
  }

 private:
  // Progress is told now and then rather than per photon: the count is
  // shared by all threads.
  void photon_done() {
    if (++unreported_ == 256) report_progress();
  }
  void report_progress() {
    if (unreported_ > 0) progress_.photons_done(unreported_);
    unreported_ = 0;
  }

  // Photons first + 1 .. first + count of interval i.
  void simulate_interval(int i, std::int64_t first, std::int64_t count) {
    const ::qel_energy_continuous &a = input_.excitation.continuous(i);
    const ::qel_energy_continuous &b = input_.excitation.continuous(i + 1);
    const double total_a = a.horizontal_intensity + a.vertical_intensity;
    const double total_b = b.horizontal_intensity + b.vertical_intensity;
    const double total_intensity = (b.energy - a.energy) * (total_a + total_b) * 0.5;
    qel_ran_trap_workspace trapezoid;
    if (qel_ran_trap_workspace_init(a.energy, b.energy, total_a, total_b, trapezoid) == 0) fatal({});

    for (std::int64_t j = first + 1; j <= first + count; ++j) {
      const double energy = qel_ran_trap(rng_.get(), trapezoid);
      const double horizontal =
          interpolate_simple({a.energy, a.horizontal_intensity}, {b.energy, b.horizontal_intensity}, energy);
      const double total = interpolate_simple({a.energy, total_a}, {b.energy, total_b}, energy);
      const double weight =
          excitation_transmission(input_, energy) * total_intensity / input_.general.n_photons_interval;
      qel_photon photon = new_photon(energy, weight);
      photon.mus = qel_mu_calc_qel_composition_single_energy(input_.composition, energy);
      qel_coords_dir_cont(rng_.get(), a, input_.geometry, photon);
      photon.elecv = uniform(rng_.get()) <= horizontal / total ? horizontal_polarisation : vertical_polarisation;
      finish(photon);
    }
  }

  // Photons first + 1 .. first + count of line i: the first of the line's
  // photons are polarised horizontally, in the share of its horizontal
  // intensity, the others vertically.
  void simulate_line(int i, std::int64_t first, std::int64_t count) {
    const ::qel_energy_discrete &line = input_.excitation.discrete(i);
    const double total_intensity = line.horizontal_intensity + line.vertical_intensity;
    const double n_horizontal =
        static_cast<double>(chunks_.photons_per_line()) * line.horizontal_intensity / total_intensity;
    const double weight =
        total_intensity * excitation_transmission(input_, line.energy) / input_.general.n_photons_line;
    const bool monochromatic = line.distribution_type == qel_discrete_monochromatic;
    Array1D<double> initial_mus;
    if (monochromatic) initial_mus = qel_mu_calc_qel_composition_single_energy(input_.composition, line.energy);

    for (std::int64_t j = first + 1; j <= first + count; ++j) {
      double energy = line.energy;
      if (line.distribution_type == qel_discrete_gaussian)
        energy += gsl_ran_gaussian_ziggurat(rng_.get(), line.scale_parameter);
      else if (line.distribution_type == qel_discrete_lorentzian)
        energy += gsl_ran_cauchy(rng_.get(), line.scale_parameter);
      if (!monochromatic && !(energy > energy_threshold && energy <= energy_max)) {
        // Discarded, yet counted by the progress lines like any drawn photon.
        photon_done();
        continue;
      }

      qel_photon photon = new_photon(energy, weight);
      photon.mus = monochromatic ? initial_mus : qel_mu_calc_qel_composition_single_energy(input_.composition, energy);
      qel_coords_dir_disc(rng_.get(), line, input_.geometry, photon);
      photon.elecv = static_cast<double>(j) <= n_horizontal ? horizontal_polarisation : vertical_polarisation;
      finish(photon);
    }
  }

  qel_photon new_photon(double energy, double weight) {
    qel_photon photon;
    photon.energy = energy;
    photon.weight = weight;
    photon.history.resize({n_interactions_, 3});
    return photon;
  }

  void finish(qel_photon &photon) {
    photon.elecv = electric_vector_across(photon.elecv, photon.dirv);

    if (qel_photon_shift_first_layer(photon, input_.composition, input_.geometry)) {
      qel_simulate_photon(photon, context_, rng_.get());
    } else {
      // It never meets the sample: it flies on unchanged.
      photon.detector_hit = qel_check_photon_detector_hit(photon, input_);
    }
    for (const qel_photon *p = &photon; p != nullptr; p = p->offspring.get()) tally(*p);
    photon_done();
  }

  void tally(const qel_photon &photon) {
    if (!photon.detector_hit) return;
    if (options_.use_variance_reduction == 0 && photon.energy >= energy_threshold) {
      const qel_detector &detector = input_.detector;
      const double position = (photon.energy - detector.zero) / detector.gain;
      if (position > -1.0 && position < detector.nchannels) {
        const int channel = static_cast<int>(position);  // toward zero
        for (int k = photon.n_interactions; k <= n_interactions_; ++k) tallies_.spectrum(channel, k) += photon.weight;
      }
    }
    const int k = photon.n_interactions;
    if (k < 1) return;
    const int code = photon.history(k, 1);
    const int Z = photon.history(k, 2);
    const int row = tallies_.row_of(Z);
    if (row == 0) return;
    if (code >= -383 && code <= -1) {
      const int slot = -code;
      const double factor = slot <= run_.n_lines ? run_.det_corr_all(Z, slot) : 1.0;
      tallies_.brute_history(k, slot, row) += photon.weight * factor;
    } else if (code == rayleigh_interaction) {
      tallies_.brute_history(k, rayleigh_slot, row) += photon.weight;
    } else if (code == compton_interaction) {
      tallies_.brute_history(k, compton_slot, row) += photon.weight;
    }
  }

  static constexpr vec3 horizontal_polarisation{0.0, 1.0, 0.0};
  static constexpr vec3 vertical_polarisation{1.0, 0.0, 0.0};

  const qel_input &input_;
  const run_tables &run_;
  const qel_main_options &options_;
  qelvox_varred::forced_detection_scratch forced_scratch_;
  const run_context context_;
  rng_ptr rng_;
  qel_tallies &tallies_;
  photon_chunks &chunks_;
  run_progress &progress_;
  const int n_interactions_;
  std::int64_t unreported_ = 0;
};

bool simulable(const qel_input &input) {
  const char *problem = nullptr;
  if (input.general.n_interactions_trajectory < 1)
    problem = "at least one interaction per trajectory is needed";
  else if (input.detector.nchannels < 1)
    problem = "the detector has no channels";
  else if (input.composition.n_layers < 1)
    problem = "the sample has no layers";
  if (problem == nullptr) return true;
  std::fprintf(stderr, "Cannot simulate this input: %s\n", problem);
  return false;
}

// Detector efficiency at every channel's energy, applied to every order.
// A channel that holds nothing stays 0 whatever its (finite, non-negative)
// factor, so only the channels with counts ask for it: the empty ones lie
// mostly below 1 keV and above the excitation, outside the run's tables,
// where every factor would be the library's.
void apply_detector_efficiency(const qel_input &input, const run_tables &run, Array2D<double> &spectrum,
                               int n_threads) {
  const qel_detector &detector = input.detector;
  const int n = input.general.n_interactions_trajectory;
  std::vector<int> filled;
  for (int c = 0; c < detector.nchannels; ++c)
    for (int k = 0; k <= n; ++k)
      if (spectrum(c, k) != 0.0) {
        filled.push_back(c);
        break;
      }
  const int n_filled = static_cast<int>(filled.size());
  const int threads = std::clamp(n_filled / 512, 1, std::max(n_threads, 1));
  run_on_threads(threads, [&](int t) {
    const cross_section_scope scope(run.cross_sections.get());
    for (int i = t; i < n_filled; i += threads) {
      const int c = filled[i];
      const double factor = detection_factor(input, c * detector.gain + detector.zero);
      for (int k = 0; k <= n; ++k) spectrum(c, k) *= factor;
    }
  });
}

std::vector<double> scaled_copy(std::span<const double> values, double factor) {
  std::vector<double> copy(values.begin(), values.end());
  for (double &v : copy) v *= factor;
  return copy;
}

// The returned history, all 100 element rows, from the tallies' rows.
std::vector<double> full_history(const qel_tallies &tallies, const Array3D<double> &history, double factor) {
  const std::size_t block = static_cast<std::size_t>(history.extent(0)) * n_line_slots;
  std::vector<double> full;
  full.reserve(block * n_history_elements);
  const std::span<const double> rows = history.flat();
  for (int Z = 1; Z <= n_history_elements; ++Z) {
    const int row = tallies.row_of(Z);
    if (row == 0) {
      full.resize(full.size() + block, 0.0);
      continue;
    }
    for (const double v : rows.subspan(block * static_cast<std::size_t>(row - 1), block)) full.push_back(v * factor);
  }
  return full;
}

// nullptr when the memory is not there.
double *to_engine_array(const std::vector<double> &values) {
  double *array = g_try_new(double, std::max<std::size_t>(values.size(), 1));
  if (array != nullptr) std::memcpy(array, values.data(), values.size() * sizeof(double));
  return array;
}

bool report_out_of_memory() {
  std::fprintf(stderr, "Not enough memory for the simulation\n");
  return false;
}

}  // namespace

bool run_simulation(const qel_input &input, const qel_hdf5 &tables, int n_mpi_hosts, const qel_main_options &options,
                    const ::qel_solid_angle *solid_angle, std::span<const std::uint32_t> seeds,
                    simulation_result &result, bool tabulated) {
  pht::SetErrorMessages(0);
  // Forced detection looks up the detector's solid angle at every site.
  if (options.use_variance_reduction == 1 &&
      (solid_angle == nullptr || solid_angle->solid_angles == nullptr || solid_angle->grid_dims_r_vals == nullptr ||
       solid_angle->grid_dims_theta_vals == nullptr || solid_angle->grid_dims_r_n < 2 ||
       solid_angle->grid_dims_theta_n < 2)) {
    std::fprintf(stderr, "Variance reduction needs the detector's solid angle grid\n");
    return false;
  }
  if (seeds.empty() || n_mpi_hosts < 1 || !simulable(input)) return false;

  const int n = input.general.n_interactions_trajectory;
  const int n_threads = static_cast<int>(seeds.size());
  const std::shared_ptr<const run_tables> shared_tables =
      shared_run_tables(input, tables, options, n_threads, tabulated);
  const run_tables &run = *shared_tables;
  std::vector<qel_tallies> tallies(n_threads);
  // Every element a photon can interact with, and so tally.
  const std::vector<int> history_elements = unique_sample_elements(input.composition);
  const qel_excitation &excitation = input.excitation;
  photon_chunks chunks(excitation.n_continuous >= 2 ? excitation.n_continuous - 1 : 0,
                       host_photons(input.general.n_photons_interval, n_threads, n_mpi_hosts), excitation.n_discrete,
                       host_photons(input.general.n_photons_line, n_threads, n_mpi_hosts), n_threads);
  run_progress progress(options.verbose == 1, chunks.total());

  // A thread that runs out of memory says so, and the run fails after the
  // others have ended.
  std::atomic<bool> out_of_memory{false};
  run_on_threads(n_threads, [&](int t) {
    try {
      // On the thread that fills them, so that their pages are its own.
      // Only forced detection writes var_red_history; merging an unallocated
      // one does nothing.
      tallies[t].allocate(n, input.detector.nchannels, history_elements, options.use_variance_reduction == 1);
      thread_run(input, tables, run, options, solid_angle, seeds[t], tallies[t], chunks, progress).run();
    } catch (const std::bad_alloc &) {
      out_of_memory = true;
    } catch (const std::length_error &) {
      out_of_memory = true;
    }
  });
  if (out_of_memory) return report_out_of_memory();
  // Shared out only when there is much to add: waking threads costs more
  // than adding a few ten thousand values on this one.
  const std::size_t values = tallies[0].spectrum.flat().size() + tallies[0].brute_history.flat().size() +
                             tallies[0].var_red_history.flat().size();
  const int merge_parts = std::clamp(static_cast<int>(values * n_threads / (1u << 21)), 1, n_threads);
  run_on_threads(merge_parts, [&](int t) { merge_in_thread_order(tallies, t, merge_parts); });

  qel_tallies &total = tallies[0];
  apply_detector_efficiency(input, run, total.spectrum, n_threads);

  const double live_time = input.detector.live_time;
  result.channels = scaled_copy(total.spectrum.flat(), live_time);
  result.brute_history = full_history(total, total.brute_history, live_time * n_mpi_hosts);
  result.var_red_history.clear();
  if (options.use_variance_reduction == 1)
    result.var_red_history = full_history(total, total.var_red_history, live_time * n_mpi_hosts);
  return true;
}

}  // namespace qelvox_main

int qel_main_vox(qel_inputFPtr input_handle, qel_hdf5FPtr tables_handle, int n_mpi_hosts, double **channels,
                 struct qel_main_options options, double **brute_history, double **var_red_history,
                 struct qel_solid_angle *solid_angle) {
  const int n_threads = std::max(1, options.omp_num_threads);
  std::vector<std::uint32_t> seeds(n_threads);
  if (qel_get_random_numbers(seeds.data(), n_threads) == 0) return 0;

  qelvox_main::simulation_result result;
  const auto &input = *qelvox_aux::from_handle(input_handle);
  const auto &tables = *qelvox_aux::from_handle(tables_handle);
  try {
    if (!qelvox_main::run_simulation(input, tables, n_mpi_hosts, options, solid_angle, seeds, result)) return 0;
  } catch (const std::bad_alloc &) {
    qelvox_main::report_out_of_memory();
    return 0;
  } catch (const std::length_error &) {
    qelvox_main::report_out_of_memory();
    return 0;
  }

  double *unconvoluted = qelvox_main::to_engine_array(result.channels);
  double *brute = qelvox_main::to_engine_array(result.brute_history);
  double *var_red =
      options.use_variance_reduction == 1 ? qelvox_main::to_engine_array(result.var_red_history) : nullptr;
  if (unconvoluted == nullptr || brute == nullptr || (options.use_variance_reduction == 1 && var_red == nullptr)) {
    g_free(unconvoluted);
    g_free(brute);
    g_free(var_red);
    qelvox_main::report_out_of_memory();
    return 0;
  }
  *channels = unconvoluted;
  *brute_history = brute;
  *var_red_history = var_red;
  return 1;
}
