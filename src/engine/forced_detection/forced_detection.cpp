// Forced detection: the forced walk that makes every step end inside the
// sample, and at every interaction site the expected Rayleigh, Compton and
// fluorescence photons that reach the detector, tallied into the thread's
// spectra and second history.

#include "engine/forced_detection/forced_detection.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "common/fatal.h"
#include "common/numeric.h"
#include "common/random_stream.h"
#include "common/table_lookup.h"
#include "common/turn_fraction.h"
#include "engine/forced_detection/detector_scattering_tables.h"
#include "engine/forced_detection/solid_angle.h"
#include "engine/input/geometry.h"
#include "engine/transport/cross_sections.h"
#include "engine/transport/layer_attenuation_tables.h"
#include "engine/transport/line_slots.h"
#include "engine/transport/scattering.h"
#include "physics_db/table_computations.h"
#include "qel_pht.h"

namespace qelvox_varred {

using namespace qelvox_aux;
using qelvox_aux::compton_profiles;
using qelvox_aux::qel_composition;
using qelvox_aux::qel_detector;
using qelvox_aux::qel_hdf5_z;
using qelvox_aux::qel_layer;
using qelvox_main::fatal;
using qelvox_main::format;
using qelvox_main::uniform;

namespace {

constexpr int max_compton_draws = 101;

double clamped(double c) { return std::clamp(c, -1.0, 1.0); }

// For the helpers that only ask for memory: a function made of prefetches
// changes nothing the compiler can see, so a call of it that is not
// inlined is dropped as one without effect.
#define QEL_PREFETCH_HELPER [[gnu::always_inline]] inline

const qel_hdf5_z &element_of(const qel_photon &photon, const qel_input &input, int i) {
  return *photon.layer(input).qel_hdf5_z_local(i).ptr;
}

// The lengths along a line from `from` in the unit direction u to the
// boundary planes (normal n, through (0, 0, z)) of the layers it crosses:
// the plane of layer j lies at (n2 z_j - n . from) / (n . u) along it, so
// one dot product per walk replaces a plane intersection and a distance
// per layer.
struct boundary_walk {
  double normal_z = 0.0;          // n2: n . (0, 0, z) = n2 z
  double start = 0.0;             // n . from
  double inverse_approach = 0.0;  // 1 / (n . u)
  bool parallel = false;          // u parallel to the planes: reported on standard error

  boundary_walk(const qelvox_aux::qel_geometry &geometry, const vec3 &from, const vec3 &u) {
    const vec3 &n = geometry.n_sample_orientation;
    const double approach = dot(u, n);
    if (approach == 0.0) {
      vec3 ignored{};
      parallel = !qel_intersection_plane_line(qel_plane{{0.0, 0.0, 0.0}, n}, qel_line{from, u}, ignored);
      return;
    }
    normal_z = n[2];
    start = dot(from, n);
    inverse_approach = 1.0 / approach;
  }
  // Length along the line from `from` to the plane through (0, 0, z).
  double to(double z) const { return (normal_z * z - start) * inverse_approach; }
};

forced_detection_scratch &scratch_of(const run_context &run) {
  if (run.forced_scratch != nullptr) return *run.forced_scratch;
  thread_local forced_detection_scratch own;
  return own;
}

// The spectrum channel of a contribution at energy E (keV), or -1 when it
// enters the history only (below 1 keV, outside the channels).
int spectrum_channel(const qel_detector &detector, double energy) {
  if (energy < energy_threshold) return -1;
  const double position = (energy - detector.zero) / detector.gain;
  // Truncation toward zero: just below the first channel still counts there.
  if (!(position > -1.0 && position < detector.nchannels)) return -1;
  return static_cast<int>(position);
}

// The spectrum cells of every order row from the photon's up that a
// contribution at energy E will add to, asked for from memory ahead of
// the addition: a scattered photon's channel is a new one each time, on
// rows a whole spectrum apart.
QEL_PREFETCH_HELPER void prefetch_spectrum_cells(const qel_photon &photon, const run_context &run, double energy) {
  const int channel = spectrum_channel(run.input.detector, energy);
  if (channel < 0) return;
  auto &channels = run.tallies->spectrum;
  for (int order = photon.n_interactions; order <= run.input.general.n_interactions_trajectory; ++order)
    __builtin_prefetch(&channels(channel, order), 1);
}

// Transmission along the path at another energy (scattered photons).
double transmission_at(const detector_path &path, const run_context &run, double energy) {
  const qel_input &input = run.input;
  const qelvox_main::layer_attenuation_tables *tabulated = run.layer_attenuation;
  const double log_energy = tabulated != nullptr && energy > 0.0 ? std::log(energy) : 0.0;
  return path.transmission([&input, tabulated, energy, log_energy](int j) {
    const qel_layer &layer = input.composition.layers(j);
    if (tabulated != nullptr)
      if (const double mu = tabulated->mu_at_log_energy(j, log_energy); mu >= 0.0) return mu * layer.density;
    return qel_mu_calc_qel_layer_single_energy(layer, energy) * layer.density;
  });
}

// The polarised Rayleigh and Compton cross sections of element Z towards
// the detector.
double rayleigh_towards_detector(const qel_photon &photon, int Z, const detector_path &path, const run_context &run) {
  if (run.scattering_tables != nullptr)
    return run.scattering_tables->rayleigh(Z, photon.energy, path.cos_theta, path.cos_phi);
  return pht::DCSP_Rayl(Z, photon.energy, path.theta(), path.phi());
}

double compton_towards_detector(const qel_photon &photon, int Z, const detector_path &path, const run_context &run) {
  if (run.scattering_tables != nullptr)
    return run.scattering_tables->compton(Z, photon.energy, path.cos_theta, path.cos_phi);
  return pht::DCSP_Compt(Z, photon.energy, path.theta(), path.phi());
}

// A Compton contribution of element i scattered to energy_compton; dcs is
// compton_towards_detector for the element.
void tally_compton(qel_photon &photon, int i, const detector_path &path, double detector_solid_angle,
                   const run_context &run, double energy_compton, double share, double dcs) {
  const qel_input &input = run.input;
  const qel_layer &layer = photon.layer(input);
  const int Z = layer.Z(i);
  prefetch_spectrum_cells(photon, run, energy_compton);
  const double mu = photon.mus(photon.current_layer);
  const double contribution = share * layer.weight(i) / mu * dcs * detector_solid_angle *
                              transmission_at(path, run, energy_compton) * photon.weight;
  tally_contribution(photon, run, Z, qelvox_main::compton_slot, energy_compton, contribution);
}

// Shell vacancy cross sections of the run's cascade kind.
std::array<double, 9> kissel_cross_sections(int cascade, int Z, double E, bool m_lines, unsigned wanted) {
  if (cascade < qel_cascade_none || cascade > qel_cascade_full)
    qelvox_main::fatal_on_stdout({"Unsupported cascade type"});
  // The run's cascade kinds are numbered as the database's cascade groups.
  return qelvox_main::vacancy_cross_sections(cascade, Z, E, m_lines, wanted);
}

// Fluorescence of every line of element i that a vacancy made at this
// site emits towards the detector.
void tally_fluorescence(qel_photon &photon, int i, const detector_path &path, double detector_solid_angle,
                        const run_context &run, const std::array<double, 9> &shell_weights, double mu_compt) {
  const qel_input &input = run.input;
  const qel_layer &layer = photon.layer(input);
  const int Z = layer.Z(i);
  const double mu = photon.mus(photon.current_layer);
  const int last_shell = run.m_lines() ? 8 : 3;
  // Only the shells with lines to detect: most of a light element's have
  // none above 1 keV.
  const std::array<double, 9> vacancies =
      shell_vacancy_cross_sections(photon, run, Z, run.detected_lines->shells_with_lines(Z));
  const auto &precalc = *run.precalc_mu_cs;
  const double geometry = 0.25 * detector_solid_angle / std::numbers::pi * photon.weight;
  for (int shell = 0; shell <= last_shell; ++shell) {
    double p = vacancies[shell];
    if (p == 0.0) continue;
    if (run.advanced_compton(photon)) p += shell_weights[shell] * mu_compt;
    const double vacancies_per_mu = p * layer.weight(i) / mu;
    for (const detected_line &line : run.detected_lines->of(Z, shell)) {
      const int s = line.slot;
      const double transmitted = path.transmission(
          [&precalc, &input, Z, s](int j) { return precalc[j - 1].mu(Z, s) * input.composition.layers(j).density; });
      const double contribution = vacancies_per_mu * line.yield_times_rate * transmitted * geometry;
      if (contribution == 0.0) continue;
      tally_contribution(photon, run, Z, s, line.energy, contribution, line.detection_factor);
    }
  }
}

}  // namespace

detected_lines::detected_lines(const Array2D<double> &lineenergies, const Array2D<double> &det_corr_all, int n_lines)
    : range_(static_cast<std::size_t>((max_atomic_number + 1) * n_shells), {0, 0}) {
  const int last_Z = std::min<int>(max_atomic_number, static_cast<int>(lineenergies.ubound(0)));
  // Each shell's lines are consecutive slots, shells in slot order: one
  // pass over the slots per element fills its shells one after another.
  std::vector<int> shell_of(static_cast<std::size_t>(n_lines) + 1);
  for (int s = 1; s <= n_lines; ++s)
    shell_of[s] = qelvox_main::shell_of_slot(qelvox_main::forced_detection_shell_lines, s);
  for (int Z = 1; Z <= last_Z; ++Z) {
    std::array<double, n_shells> yield{};
    std::array<bool, n_shells> yield_known{};
    for (int s = 1; s <= n_lines; ++s) {
      const int shell = shell_of[s];
      if (shell < 0 || lineenergies(Z, s) < energy_threshold) continue;
      if (!yield_known[shell]) {
        yield[shell] = pht::FluorYield(Z, shell);
        yield_known[shell] = true;
      }
      const double yield_times_rate = yield[shell] * pht::RadRate(Z, -s);
      if (yield_times_rate == 0.0) continue;
      auto &[first, count] = range_[static_cast<std::size_t>(Z * n_shells + shell)];
      shells_with_lines_[static_cast<std::size_t>(Z)] |= 1u << shell;
      if (count == 0) first = static_cast<int>(lines_.size());
      lines_.push_back({s, lineenergies(Z, s), yield_times_rate, det_corr_all(Z, s)});
      ++count;
    }
  }
}

bool qel_detector_path(const qel_photon &photon, const qel_input &input, gsl_rng *rng, detector_path &path) {
  const qel_detector &detector = input.detector;
  const double radius = std::sqrt(uniform(rng)) * detector.detector_radius;
  // The angle 2 pi u2, as the fraction of a turn it is drawn as.
  const auto [cos_angle, sin_angle] = qelvox_main::cos_sin_of_turn_fraction(uniform(rng));
  const vec3 point{0.0, radius * cos_angle, radius * sin_angle};

  const vec3 p = detector.n_detector_orientation_inverse * (photon.coords - input.geometry.p_detector_window);
  const vec3 d = detector.n_detector_orientation_inverse * photon.dirv;
  const vec3 to_point = point - p;
  if (to_point[0] >= 0.0) return false;
  const double total_distance = norm(to_point);
  // The cosines as dot products divided by the lengths: the same as of
  // the normalised vectors, with one division each.
  const vec3 v = to_point * (1.0 / total_distance);
  path.cos_theta = clamped(dot(d, v) / norm(d));

  const vec3 w = detector.n_detector_orientation_new * v;
  path.direction = w;
  const vec3 projection = w - dot(w, photon.dirv) * photon.dirv;
  const double projection_norm = norm(projection);
  // Along the photon's own direction the azimuth is free: any value gives
  // the same cross section at theta 0.
  if (projection_norm > 0.0)
    path.cos_phi = clamped(dot(projection, photon.elecv) / (projection_norm * norm(photon.elecv)));
  else
    path.cos_phi = 1.0;

  const qel_composition &composition = input.composition;
  const bool upward = dot(w, input.geometry.n_sample_orientation) > 0.0;
  path.step = upward ? 1 : -1;
  path.first_layer = photon.current_layer;
  path.last_layer = path.first_layer;
  path.distances.resize({composition.n_layers});
  const boundary_walk boundaries(input.geometry, photon.coords, w);
  if (boundaries.parallel) fatal({});  // reported by the intersection
  double travelled = 0.0;
  double remaining = total_distance;
  const int end = upward ? composition.n_layers + 1 : 0;
  for (int j = path.first_layer; j != end; j += path.step) {
    const qel_layer &layer = composition.layers(j);
    const double exit = boundaries.to(upward ? layer.z_coord_end : layer.z_coord_begin);
    const double dj = std::fabs(exit - travelled);
    path.last_layer = j;
    if (dj > remaining) {
      path.distances(j) = remaining;
      break;
    }
    path.distances(j) = dj;
    travelled = exit;
    remaining -= dj;
  }
  return true;
}

namespace {

// For a photon emitted as a fluorescence line, the tabulated vacancy
// cross sections of element Z that shell_vacancy_cross_sections will read
// for it, asked for from memory ahead of their use.
QEL_PREFETCH_HELPER void prefetch_tabulated_vacancies(const qel_photon &photon, const run_context &run, int Z) {
  const int k = photon.n_interactions;
  if (!(k > 1 && photon.history(k - 1, 1) < 0)) return;
  const qel_hdf5 &tables = run.tables;
  const qel_hdf5_z &element = tables.qel_hdf5_zs(tables.uniqz(Z));
  if (element.precalc_xrf_cs.size() == 0) return;
  const double *first = &element.precalc_xrf_cs(0, photon.history(k - 1, 3), -photon.history(k - 1, 1));
  __builtin_prefetch(first);
  __builtin_prefetch(first + std::min<long>(run.m_lines() ? 8 : 3, element.precalc_xrf_cs.ubound(0)));
}

}  // namespace

std::array<double, 9> shell_vacancy_cross_sections(const qel_photon &photon, const run_context &run, int Z,
                                                   unsigned wanted) {
  const qel_hdf5 &tables = run.tables;
  const int k = photon.n_interactions;
  const bool m_lines = run.m_lines();
  if (k > 1 && photon.history(k - 1, 1) < 0) {
    // Emitted as a fluorescence line: its cross sections were tabulated.
    const int line_slot = -photon.history(k - 1, 1);
    const int emitter = photon.history(k - 1, 3);
    const qel_hdf5_z &element = tables.qel_hdf5_zs(tables.uniqz(Z));
    std::array<double, 9> p{};
    const int last_shell = m_lines ? 8 : 3;
    for (int s = 0; s <= last_shell && s <= element.precalc_xrf_cs.ubound(0); ++s)
      p[s] = element.precalc_xrf_cs(s, emitter, line_slot);
    return p;
  }
  return kissel_cross_sections(run.cascade_type, Z, photon.energy, m_lines, wanted);
}

namespace {

// The Compton energy of a total-profile draw for sin(theta / 2) = h, drawn
// again while a draw gives none; theta() names the angle should every
// draw fail.
template <class Theta>
double compton_energy_for_half_angle(const compton_profiles &cp, double energy, double h, gsl_rng *rng,
                                     const Theta &theta) {
  for (int attempt = 0; attempt < max_compton_draws; ++attempt)
    if (const double scattered = qelvox_main::compton_energy_draw_half_angle(cp, energy, h, rng); scattered > 0.0)
      return scattered;
  qelvox_main::fatal_on_stdout({"Infinite loop in qel_update_photon_energy_compton_var_red",
                                format("initial energy: %12.5f", energy), format("theta_i: %12.5f", theta())});
}

// The cells of element i's total Compton profile that its energy draw
// will read, asked for from memory while the site does other work: the
// draw's first deviate, not yet taken, selects them (80 kB tables per
// element, which the rest of a photon's work pushes out of the nearest
// caches). Only a hint: a draw in between makes it wrong but harmless.
QEL_PREFETCH_HELPER void prefetch_compton_profile_cell(const qel_photon &photon, const qel_input &input, int i,
                                                       gsl_rng *rng, int ahead = 0) {
  const double u = qelvox_main::peek_uniform(rng, ahead);
  if (u < 0.0) return;
  const compton_profiles &cp = element_of(photon, input, i).compton_profiles;
  if (cp.random_numbers.size() < 2 || cp.profile_total_icdf.size() < 2) return;
  const int p = qelvox_main::uniform_grid_position(cp.random_numbers, u);
  __builtin_prefetch(&cp.profile_total_icdf(p));
  __builtin_prefetch(&cp.profile_total_icdf(p + 1));
  __builtin_prefetch(&cp.random_numbers(p));
  __builtin_prefetch(&cp.random_numbers(p + 1));
}

// As qel_update_photon_energy_compton_var_red, with sin(theta / 2) taken
// from the path's cosine rather than through the angle.
double compton_energy_towards_detector(const qel_photon &photon, int i, const detector_path &path, gsl_rng *rng,
                                       const qel_input &input) {
  return compton_energy_for_half_angle(element_of(photon, input, i).compton_profiles, photon.energy,
                                       path.sin_half_theta(), rng, [&path] { return path.theta(); });
}

}  // namespace

void qel_update_photon_energy_compton_var_red(const qel_photon &photon, int i, double theta_i, gsl_rng *rng,
                                              const qel_input &input, double &energy) {
  energy = compton_energy_for_half_angle(element_of(photon, input, i).compton_profiles, photon.energy,
                                         std::sin(theta_i / 2.0), rng, [theta_i] { return theta_i; });
}

namespace {

// The Compton contributions of element i with its cross section towards
// the detector, dcs, already known.
void compton_from_total_profile(qel_photon &photon, int i, const detector_path &path, double detector_solid_angle,
                                gsl_rng *rng, const run_context &run, double dcs) {
  const double energy_compton = compton_energy_towards_detector(photon, i, path, rng, run.input);
  tally_compton(photon, i, path, detector_solid_angle, run, energy_compton, 1.0, dcs);
}

void compton_shell_by_shell(qel_photon &photon, int i, const detector_path &path, double detector_solid_angle,
                            gsl_rng *rng, const run_context &run, std::array<double, 9> &shell_weights, double dcs) {
  const qel_input &input = run.input;
  const int Z = photon.layer(input).Z(i);
  const compton_profiles &cp = element_of(photon, input, i).compton_profiles;
  const int n = static_cast<int>(cp.shell_indices.size());
  qelvox_main::compton_shell_array shares{}, fraction{}, limit{};
  const double theta = path.theta();
  const double total = qelvox_main::compton_shell_shares(cp, Z, photon.energy, theta, shares, fraction, limit);
  if (total == 0.0) return;
  for (int j = 1; j <= n && j < qelvox_main::compton_shell_capacity; ++j) {
    const double share = shares[j] / total;
    if (share == 0.0) continue;
    const int shell = cp.shell_indices(j);
    if (shell <= 8) shell_weights[shell] = share;
    const double pz = qelvox_main::compton_shell_momentum_draw(cp, j, fraction[j], limit[j], rng);
    const double energy_compton = qel_get_energy_from_q(photon.energy, pz, theta);
    if (energy_compton == 0.0) continue;
    tally_compton(photon, i, path, detector_solid_angle, run, energy_compton, share, dcs);
  }
}

// The Rayleigh and Compton cross sections of element Z towards the
// detector.
void scattering_towards_detector(const qel_photon &photon, int Z, const detector_path &path, const run_context &run,
                                 const detector_scattering_tables::momentum_transfer &momentum, double &rayleigh,
                                 double &compton) {
  if (run.scattering_tables != nullptr) {
    run.scattering_tables->both(Z, momentum, photon.energy, path.cos_theta, path.cos_phi, rayleigh, compton);
    return;
  }
  rayleigh = rayleigh_towards_detector(photon, Z, path, run);
  compton = compton_towards_detector(photon, Z, path, run);
}

}  // namespace

void qel_compton_varred2(qel_photon &photon, int i, const detector_path &path, double detector_solid_angle,
                         gsl_rng *rng, const run_context &run) {
  compton_from_total_profile(photon, i, path, detector_solid_angle, rng, run,
                             compton_towards_detector(photon, photon.layer(run.input).Z(i), path, run));
}

void qel_compton_varred(qel_photon &photon, int i, const detector_path &path, double detector_solid_angle, gsl_rng *rng,
                        const run_context &run, std::array<double, 9> &shell_weights) {
  compton_shell_by_shell(photon, i, path, detector_solid_angle, rng, run, shell_weights,
                         compton_towards_detector(photon, photon.layer(run.input).Z(i), path, run));
}

void tally_contribution(const qel_photon &photon, const run_context &run, int Z, int slot, double energy,
                        double contribution, double factor) {
  const qel_input &input = run.input;
  const int k = photon.n_interactions;
  qelvox_main::qel_tallies &tallies = *run.tallies;
  if (const int row = tallies.row_of(Z); row > 0) tallies.var_red_history(k, slot, row) += contribution * factor;
  const int channel = spectrum_channel(input.detector, energy);
  if (channel < 0) return;
  auto &channels = tallies.spectrum;
  for (int order = k; order <= input.general.n_interactions_trajectory; ++order)
    channels(channel, order) += contribution;
}

bool forced_walk(qel_photon &photon, const run_context &run, double u) {
  const qel_input &input = run.input;
  if (photon.n_interactions == input.general.n_interactions_trajectory) return false;
  const qel_composition &composition = input.composition;
  const int first = photon.current_layer;
  if (first < 1 || first > composition.n_layers)
    fatal({"Invalid current_layer detected", format("current_layer: %3i", first)});
  const bool forward = dot(photon.dirv, input.geometry.n_sample_orientation) > 0.0;
  const int step = forward ? 1 : -1;
  const int end = forward ? composition.n_layers + 1 : 0;

  // Path lengths through the layers ahead, and the optical depth of all.
  // Kept per thread: resizing keeps the storage, so steps allocate nothing.
  Array1D<double> &distances = scratch_of(run).walk_distances;
  distances.resize({composition.n_layers});
  double tau = 0.0;
  const boundary_walk boundaries(input.geometry, photon.coords, photon.dirv);
  if (boundaries.parallel) fatal({"qel_intersection_plane_line error", "in qel_simulate_photon"});
  double travelled = 0.0;
  for (int i = first; i != end; i += step) {
    const qel_layer &layer = composition.layers(i);
    const double exit = boundaries.to(forward ? layer.z_coord_end : layer.z_coord_begin);
    distances(i) = std::fabs(exit - travelled);
    tau += photon.mus(i) * layer.density * distances(i);
    travelled = exit;
  }
  // A path that meets no material (aimed out of the sample from its
  // surface): the photon can never interact again.
  if (!(tau > 0.0)) {
    photon.weight = 0.0;
    return false;
  }
  const double p_interaction = -std::expm1(-tau);
  photon.weight *= p_interaction;
  if (run.escape_ratios()) photon.weight_escape = photon.weight;

  // Optical depth of the interaction point, from the exponential law
  // truncated to the stack, and the path and optical depth before its layer.
  const double tau_s = -std::log1p(-u * p_interaction);
  int layer_found = 0;
  double distance = 0.0;
  double tau_before = 0.0;
  for (int i = first; i != end; i += step) {
    const double tau_i = photon.mus(i) * composition.layers(i).density * distances(i);
    if (tau_before + tau_i > tau_s) {
      layer_found = i;
      break;
    }
    tau_before += tau_i;
    distance += distances(i);
  }
  if (layer_found < 1 || layer_found > composition.n_layers)
    fatal({"Invalid current_layer detected", format("current_layer: %3i", layer_found)});

  const double mu_rho_found = photon.mus(layer_found) * composition.layers(layer_found).density;
  distance += (tau_s - tau_before) / mu_rho_found;
  qel_move_photon_with_dist(photon, distance);
  photon.inside = true;
  photon.current_layer = layer_found;
  return true;
}

void forced_detection_at_site(qel_photon &photon, const run_context &run, gsl_rng *rng) {
  const qel_input &input = run.input;
  if (photon.energy <= energy_threshold) return;
  // The thread's working storage: the path's distances keep their
  // storage from site to site.
  forced_detection_scratch &scratch = scratch_of(run);
  detector_path &path = scratch.path;
  // The first element's Compton draw takes the deviates after the two of
  // the detector point (the lookup takes some only for a point beyond the
  // grid): its profile cells are fetched now.
  const qel_layer &site_layer = photon.layer(input);
  const bool total_profile = !run.advanced_compton(photon);
  if (total_profile && site_layer.n_elements >= 1) prefetch_compton_profile_cell(photon, input, 1, rng, 2);
  prefetch_spectrum_cells(photon, run, photon.energy);  // of the Rayleigh contributions
  for (int i = 1; i <= site_layer.n_elements; ++i) prefetch_tabulated_vacancies(photon, run, site_layer.Z(i));
  // Where the site lies on the solid-angle grid first: its values load
  // while the path is laid out.
  // Made once per run; a thread-local record outlives runs, whose grids
  // may come and go at one address, so it makes them anew every time.
  if (run.forced_scratch == nullptr || scratch.solid_angle_steps.of != run.solid_angle)
    scratch.solid_angle_steps = qelvox_solid_angle::grid_steps(*run.solid_angle);
  const qelvox_solid_angle::solid_angle_cell cell =
      qelvox_solid_angle::locate_on_grid(*run.solid_angle, scratch.solid_angle_steps, input, photon.coords);
  if (!qel_detector_path(photon, input, rng, path)) return;
  const double pesc =
      path.transmission([&photon, &input](int j) { return photon.mus(j) * input.composition.layers(j).density; });
  double detector_solid_angle = 0.0;
  run.tallies->solid_angle_not_found +=
      qelvox_solid_angle::solid_angle_in_cell(*run.solid_angle, input, cell, detector_solid_angle, rng);

  const double mu = photon.mus(photon.current_layer);
  const detector_scattering_tables::momentum_transfer momentum =
      run.scattering_tables != nullptr ? detector_scattering_tables::momentum_of(photon.energy, path.cos_theta)
                                       : detector_scattering_tables::momentum_transfer{};
  for (int i = 1; i <= site_layer.n_elements; ++i) {
    const int Z = site_layer.Z(i);
    const double wi = site_layer.weight(i);
    double rayleigh_dcs = 0.0, compton_dcs = 0.0;
    scattering_towards_detector(photon, Z, path, run, momentum, rayleigh_dcs, compton_dcs);
    const double rayleigh = wi / mu * rayleigh_dcs * detector_solid_angle * pesc * photon.weight;
    tally_contribution(photon, run, Z, qelvox_main::rayleigh_slot, photon.energy, rayleigh);

    std::array<double, 9> shell_weights{};
    double mu_compt = 0.0;
    if (run.advanced_compton(photon)) {
      compton_shell_by_shell(photon, i, path, detector_solid_angle, rng, run, shell_weights, compton_dcs);
      mu_compt = qelvox_main::compton_cross_section(Z, photon.energy);
    } else {
      compton_from_total_profile(photon, i, path, detector_solid_angle, rng, run, compton_dcs);
      // The next element's draw is the next to take deviates.
      if (i < site_layer.n_elements) prefetch_compton_profile_cell(photon, input, i + 1, rng);
    }
    tally_fluorescence(photon, i, path, detector_solid_angle, run, shell_weights, mu_compt);
  }
}

void fluorescence_yield_weight(qel_photon &photon, const run_context &run, gsl_rng *rng, int shell,
                               const qel_hdf5_z &element) {
  // The deviate the random decision would take, so that both modes draw
  // alike.
  (void)uniform(rng);
  const double yield = element.fluoryieldscorr(shell);
  if (run.escape_ratios())
    photon.weight_escape *= yield;
  else
    photon.weight *= yield;
}

// ---- Where forced detection joins the transport ----------------------------

bool qel_forced_walk(qel_photon &photon, const run_context &run, double u) { return forced_walk(photon, run, u); }

void qel_variance_reduction(qel_photon &photon, const run_context &run, gsl_rng *rng) {
  forced_detection_at_site(photon, run, rng);
}

void qel_fluorescence_yield_check_varred_optim(qel_photon &photon, const run_context &run, gsl_rng *rng, int shell,
                                               const qel_hdf5_z &element) {
  fluorescence_yield_weight(photon, run, rng, shell, element);
}

}  // namespace qelvox_varred
