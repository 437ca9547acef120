// Transport of one photon through the stack of sample layers: where the
// next interaction happens, with which element and of which kind, until
// the photon ends. The interactions themselves are in scattering.cpp and
// fluorescence.cpp.

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "common/fatal.h"
#include "common/numeric.h"
#include "common/random_stream.h"
#include "engine/forced_detection/forced_detection.h"
#include "engine/input/geometry.h"
#include "engine/transport/cross_sections.h"
#include "engine/transport/fluorescence.h"
#include "engine/transport/photon.h"
#include "engine/transport/scattering.h"
#include "engine/transport/transport.h"
#include "qel_main.h"
#include "qel_pht.h"

namespace qelvox_main {

using namespace qelvox_aux;

namespace {

// Where the photon's line crosses the boundary plane through (0, 0, z).
vec3 boundary_crossing(const qel_photon &photon, const qel_geometry &geometry, double z, const char *where) {
  const qel_plane plane{{0.0, 0.0, z}, geometry.n_sample_orientation};
  const qel_line line{photon.coords, photon.dirv};
  vec3 point{};
  if (!qel_intersection_plane_line(plane, line, point)) fatal({"qel_intersection_plane_line error", where});
  return point;
}

// The detector test of one straight segment inside the sample: true when
// the segment meets the collimator or the detector and the transport ends.
bool segment_ends_transport(qel_photon &photon, const qel_input &input, const vec3 &begin, const vec3 &end) {
  switch (qel_check_detector_intersection(input, begin, end)) {
    case qel_detector_intersection:
      photon.detector_hit = true;
      return true;
    case qel_collimator_intersection:
    case qel_detector_bad_intersection:
      return true;
    default:
      return false;
  }
}

// One step without forcing: the photon interacts in the layer where the
// cumulative interaction probability first reaches u, or leaves the
// sample. True when it stopped at an interaction point.
bool detailed_walk(qel_photon &photon, const run_context &run, double u) {
  const qel_input &input = run.input;
  const qel_composition &composition = input.composition;
  if (photon.current_layer < 1 || photon.current_layer > composition.n_layers)
    fatal({"Invalid current_layer detected", format("current_layer: %3i", photon.current_layer)});
  const bool forward = dot(photon.dirv, input.geometry.n_sample_orientation) > 0.0;
  const int step = forward ? 1 : -1;
  const int end_layer = forward ? composition.n_layers + 1 : 0;
  const bool test_detector = !run.escape_ratios();

  double transmission = 1.0;  // up to the current boundary
  double interacted = 0.0;    // probability of having interacted before it
  for (int i = photon.current_layer; i != end_layer; i += step) {
    const qel_layer &layer = composition.layers(i);
    const vec3 exit = boundary_crossing(photon, input.geometry, forward ? layer.z_coord_end : layer.z_coord_begin,
                                        "in qel_simulate_photon");
    const double mu_rho = photon.mus(i) * layer.density;
    const double tau = qel_distance_two_points(photon.coords, exit) * mu_rho;
    const double interacted_next = interacted - transmission * std::expm1(-tau);
    if (interacted_next >= u && tau > 0.0) {
      // The escape ratios ask only whether the photon would interact
      // again; where it would is never read.
      if (run.escape_ratios()) {
        photon.current_layer = i;
        photon.inside = true;
        return true;
      }
      const double distance = -std::log1p(-(u - interacted) / transmission) / mu_rho;
      const vec3 begin = photon.coords;
      qel_move_photon_with_dist(photon, distance);
      if (test_detector && segment_ends_transport(photon, input, begin, photon.coords)) return false;
      photon.current_layer = i;
      photon.inside = true;
      return true;
    }
    if (test_detector && segment_ends_transport(photon, input, photon.coords, exit)) return false;
    photon.coords = exit;
    transmission *= std::exp(-tau);
    interacted = interacted_next;
  }
  // Out of the sample.
  if (test_detector) photon.detector_hit = qel_check_photon_detector_hit(photon, input);
  return false;
}

// The element of the current layer that takes the interaction: each with
// its share of the layer's attenuation at the photon's energy.
void choose_element(qel_photon &photon, const qel_input &input, double u) {
  const qel_layer &layer = photon.layer(input);
  int chosen = layer.n_elements;  // also when rounding keeps the sum just below u
  if (layer.n_elements > 1) {
    const double mu = photon.mus(photon.current_layer);
    double sum = 0.0;
    for (int j = 1; j <= layer.n_elements; ++j) {
      sum += total_cross_section(layer.Z(j), photon.energy) * layer.weight(j) / mu;
      if (sum > u) {
        chosen = j;
        break;
      }
    }
  }
  photon.current_element_index = chosen;
  photon.current_element = layer.Z(chosen);
}

double interaction_probability(const interaction_prob &ip, int p, int column, double energy) {
  return interpolate_simple({ip.energies(p), ip.rayl_and_compt(p, column)},
                            {ip.energies(p + 1), ip.rayl_and_compt(p + 1, column)}, energy);
}

// The interaction at the point the walk found; its routine's result, 1 to
// go on with the next step.
int interact(qel_photon &photon, const run_context &run, gsl_rng *rng) {
  const qel_input &input = run.input;
  if (photon.n_interactions == input.general.n_interactions_trajectory) return 0;
  photon.n_interactions += 1;
  if (run.forced_detection()) qelvox_varred::qel_variance_reduction(photon, run, rng);

  choose_element(photon, input, uniform(rng));
  const double u = uniform(rng);
  const interaction_prob &ip = photon.element_tables(input).interaction_probs;
  const int p = findpos_fast(ip.energies, photon.energy);
  if (p < 1)
    fatal({"Invalid result for findpos interaction type", format("photon%%energy: %12.6f", photon.energy),
           format("lowval: %12.6f", ip.energies(ip.energies.lbound(0))),
           format("highval: %12.6f", ip.energies(ip.energies.ubound(0)))});
  if (interaction_probability(ip, p, 1, photon.energy) > u) {
    photon.last_interaction = rayleigh_interaction;
    // A Rayleigh photon counts in the escape ratios only as interacting
    // weight, whatever becomes of it: its new direction and its next step
    // would change no tally.
    if (run.escape_ratios()) return 0;
    return qel_simulate_photon_rayleigh(photon, run, rng);
  }
  if (interaction_probability(ip, p, 2, photon.energy) > u) {
    photon.last_interaction = compton_interaction;
    return qel_simulate_photon_compton(photon, run, rng);
  }
  photon.last_interaction = photoelectric_interaction;
  return qel_simulate_photon_fluorescence(photon, run, rng);
}

}  // namespace

int qel_simulate_photon(qel_photon &photon, const run_context &run, gsl_rng *rng) {
  for (;;) {
    if (photon.energy < energy_threshold) return 1;
    photon.inside = false;
    const double u = uniform(rng);
    const qel_main_options &options = run.options;
    const bool detailed = (options.escape_ratios_mode == 1 && photon.n_interactions == 1) ||
                          (options.escape_ratios_mode == 0 && options.use_variance_reduction == 0);
    const bool at_interaction =
        detailed ? detailed_walk(photon, run, u) : qelvox_varred::qel_forced_walk(photon, run, u);
    if (!at_interaction) return 1;
    if (interact(photon, run, rng) != 1) return 1;
  }
}

bool qel_photon_shift_first_layer(qel_photon &photon, const qel_composition &composition,
                                  const qel_geometry &geometry) {
  photon.current_layer = 0;
  if (photon.coords[2] >= composition.layers(1).z_coord_begin) {
    for (int i = 1; i <= composition.n_layers; ++i) {
      if (photon.coords[2] < composition.layers(i).z_coord_end) {
        photon.current_layer = i;
        return true;
      }
    }
    fatal({"current layer equal 0", "in qel_photon_shift_first_layer"});
  }
  // A photon in front of the sample reaches its front face only when it
  // moves towards it; one flying parallel to or away from it misses the
  // sample and must not be put onto the face behind its back.
  if (dot(photon.dirv, geometry.n_sample_orientation) <= 0.0) return false;
  photon.coords =
      boundary_crossing(photon, geometry, composition.layers(1).z_coord_begin, "in qel_photon_shift_first_layer");
  photon.current_layer = 1;
  return true;
}

bool qel_check_photon_detector_hit(const qel_photon &photon, const qel_input &input) {
  const qel_detector &detector = input.detector;
  const qel_geometry &geometry = input.geometry;
  if (dot(photon.dirv, geometry.n_detector_orientation) >= 0.0) return false;

  const qel_line line{detector.n_detector_orientation_inverse * (photon.coords - geometry.p_detector_window),
                      detector.n_detector_orientation_inverse * photon.dirv};
  vec3 window_hit{};
  if (!qel_intersection_plane_line({{0.0, 0.0, 0.0}, {1.0, 0.0, 0.0}}, line, window_hit))
    fatal({"qel_intersection_plane_line error", "in qel_check_photon_detector_hit"});
  if (norm(window_hit) > detector.detector_radius) return false;
  if (!detector.collimator_present) return true;

  vec3 opening_hit{};
  if (!qel_intersection_plane_line({{geometry.collimator_height, 0.0, 0.0}, {1.0, 0.0, 0.0}}, line, opening_hit))
    fatal({"qel_intersection_plane_line error", "in qel_check_photon_detector_hit"});
  opening_hit[0] = 0.0;
  return norm(opening_hit) <= detector.collimator_radius;
}

void qel_force_photon_to_detector(qel_photon &photon, const qel_input &input, gsl_rng *rng) {
  const qel_detector &detector = input.detector;
  const double radius = uniform(rng) * detector.detector_radius;
  const double angle = 2.0 * M_PI * uniform(rng);
  const vec3 point =
      detector.n_detector_orientation_new * vec3{0.0, radius * std::cos(angle), radius * std::sin(angle)} +
      input.geometry.p_detector_window;
  vec3 direction = photon.coords - point;
  normalize_vector(direction);
  if (dot(direction, input.geometry.n_detector_orientation) >= 0.0) direction = -direction;
  photon.dirv = direction;
}

}  // namespace qelvox_main

void qel_test_brute(qel_inputFPtr handle) {
  const qelvox_aux::qel_input &input = *qelvox_aux::from_handle(handle);
  const int code = qelvox_aux::qel_check_detector_intersection(input, {0.0, 0.0, 100.0}, {1e-5, -2.0, 100.0});
  std::printf("check:%1i\n", code);
}
