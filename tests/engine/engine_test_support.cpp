/*
 * Builds small simulation set-ups for the engine tests and computes independent numbers to check
 * the results against. A test shapes the geometry, sample, excitation and crystal of a core input,
 * then hands it to an engine case, which converts it, loads the physics tables and runs the
 * simulation or supplies data for single photons. Changes to the core input therefore belong
 * before the engine case is built. Random draws can be scripted to steer a test along a chosen
 * path, and the closing functions derive yields and a geometry factor without running the engine.
 */
#include "engine/engine_test_support.h"

#include <glib.h>
#include <gsl/gsl_cdf.h>
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "common/vec3.h"
#include "engine/input/engine_input.h"
#include "engine/input/geometry.h"
#include "engine/simulation.h"
#include "qel_aux.h"
#include "qel_data.h"
#include "qel_pht.h"
#include "support/test_database.h"
#include "support/test_inputs.h"

namespace engine_test {

namespace {

qel_layer make_layer(const layer_recipe &recipe) {
  qel_layer layer{};
  qel_test_fill_layer(layer, recipe.Z, recipe.weights, recipe.density, recipe.thickness);
  return layer;
}

// The count must be the one stored with the array, since each layer's own data goes before the
// array itself. A null array with count 0 passes through harmlessly.
void free_layers(qel_layer *layers, int n) {
  for (int i = 0; i < n; ++i) qel_free_layer(&layers[i]);
  g_free(layers);
}

}  // namespace

layer_recipe element_layer(int Z, double density, double thickness) { return {{Z}, {1.0}, density, thickness}; }

test_input::test_input() : input_(qel_init_empty_input()) {
  qel_absorbers &absorbers = *input_->absorbers;
  free_layers(absorbers.det_layers, absorbers.n_det_layers);
  absorbers.det_layers = nullptr;
  absorbers.n_det_layers = 0;
  qel_detector &detector = *input_->detector;
  free_layers(detector.crystal_layers, detector.n_crystal_layers);
  // Null and 0 keep the input consistent, so a later set_crystal can call free_layers on it again.
  detector.crystal_layers = nullptr;
  detector.n_crystal_layers = 0;
}

test_input::~test_input() { qel_free_input(input_); }

void test_input::set_sample(const std::vector<layer_recipe> &layers, int reference_layer) {
  qel_composition &composition = *input_->composition;
  free_layers(composition.layers, composition.n_layers);
  composition.n_layers = static_cast<int>(layers.size());
  composition.layers = g_new0(qel_layer, layers.size());
  for (std::size_t i = 0; i < layers.size(); ++i) composition.layers[i] = make_layer(layers[i]);
  composition.reference_layer = reference_layer;
}

// Replaces the discrete lines instead of appending, so two calls leave one line. The continuous
// part is untouched: calling this after set_continuous gives an input with both.
void test_input::set_line(double energy, double horizontal, double vertical, int distribution, double scale) {
  qel_excitation &excitation = *input_->excitation;
  g_free(excitation.discrete);
  excitation.n_discrete = 1;
  excitation.discrete = g_new0(qel_energy_discrete, 1);
  excitation.discrete[0] = {energy, horizontal, vertical, 0.0, 0.0, 0.0, 0.0, distribution, scale};
}

// Drops the discrete lines, so the spectrum is purely continuous. The points are copied and the
// caller's vector may go away; an empty vector gives a null array with count 0.
void test_input::set_continuous(const std::vector<qel_energy_continuous> &points) {
  qel_excitation &excitation = *input_->excitation;
  g_free(excitation.discrete);
  excitation.discrete = nullptr;
  excitation.n_discrete = 0;
  g_free(excitation.continuous);
  excitation.n_continuous = static_cast<int>(points.size());
  excitation.continuous =
      static_cast<qel_energy_continuous *>(g_memdup2(points.data(), points.size() * sizeof(qel_energy_continuous)));
}

void test_input::set_crystal(const layer_recipe &layer) {
  qel_detector &detector = *input_->detector;
  free_layers(detector.crystal_layers, detector.n_crystal_layers);
  detector.n_crystal_layers = 1;
  detector.crystal_layers = g_new0(qel_layer, 1);
  detector.crystal_layers[0] = make_layer(layer);
}

void test_input::set_reflection_detector(double distance, double area) {
  qel_geometry &g = *input_->geometry;
  g.p_detector_window[0] = 0.0;
  g.p_detector_window[1] = distance;
  // The beam runs along z and the sample sits at d_sample_source, so the window is level with the
  // beam spot. The value is read now; changing d_sample_source later does not move the window.
  g.p_detector_window[2] = g.d_sample_source;
  g.area_detector = area;
}

void test_input::set_transmission_geometry(double detector_distance, double area) {
  qel_geometry &g = *input_->geometry;
  g.n_sample_orientation[0] = 0.0;
  g.n_sample_orientation[1] = 0.0;
  g.n_sample_orientation[2] = 1.0;
  g.p_detector_window[0] = 0.0;
  g.p_detector_window[1] = 0.0;
  g.p_detector_window[2] = g.d_sample_source + detector_distance;
  g.n_detector_orientation[0] = 0.0;
  g.n_detector_orientation[1] = 0.0;
  // The window faces back along the beam towards the sample.
  g.n_detector_orientation[2] = -1.0;
  g.area_detector = area;
}

engine_case::engine_case(qel_input *input, const qel_main_options &options) {
  qel_init_hdf5();
  qel_input_C2F(input, &input_);
  if (qel_init_input(&input_) != 1) throw std::runtime_error("engine input not prepared");
  std::string path = test_database_path();
  if (qel_init_from_hdf5(path.data(), input_, &tables_, options) != 1)
    throw std::runtime_error("test database could not be loaded from " + path);
  // Needs both the prepared input and the loaded tables, so it comes last.
  qel_update_input_from_hdf5(input_, tables_);
}

engine_case::~engine_case() {
  qel_free_hdf5_F(&tables_);
  qel_free_input_F(&input_);
}

qelvox_main::simulation_result engine_case::simulate(const qel_main_options &options,
                                                     const std::vector<std::uint32_t> &seeds) const {
  qelvox_main::simulation_result result;
  if (!qelvox_main::run_simulation(input(), tables(), 1, options, nullptr, seeds, result))
    throw std::runtime_error("simulation refused");
  return result;
}

std::string test_database_path() { return qel_test_database_path(); }

qel_main_options plain_options(int threads) {
  // The empty braces zero every option, so whatever is not set below stays off.
  qel_main_options options{};
  options.use_M_lines = 1;
  options.use_cascade_auger = 1;
  options.use_cascade_radiative = 1;
  options.omp_num_threads = threads;
  return options;
}

// Seeds are spaced by 7919, for example 12345, 20264, 28183. The unsigned arithmetic wraps on
// overflow, and the odd step still keeps the seeds distinct.
std::vector<std::uint32_t> seeds(int n, std::uint32_t first) {
  std::vector<std::uint32_t> s(n);
  for (int i = 0; i < n; ++i) s[i] = first + 7919u * static_cast<std::uint32_t>(i);
  return s;
}

// Z, slot and k count from 1, and k varies fastest. With n = 2, Z = 2, slot = 3 and k = 1 the
// index is (385 + 2) * 2 + 0 = 774. Nothing is range-checked.
double history(const std::vector<double> &flat, int n, int Z, int slot, int k) {
  return flat[(static_cast<std::size_t>(Z - 1) * 385 + (slot - 1)) * n + (k - 1)];
}

// Rows are stored one after another and order counts from 0. With gain 0.5, zero 0 and limits 1 to
// 2, channels 2, 3 and 4 are added.
double spectrum_sum(const std::vector<double> &channels, int nchannels, double gain, double zero, int order,
                    double from_energy, double to_energy) {
  double sum = 0.0;
  for (int c = 0; c < nchannels; ++c) {
    const double energy = c * gain + zero;
    if (energy >= from_energy && energy <= to_energy) sum += channels[static_cast<std::size_t>(order) * nchannels + c];
  }
  return sum;
}

qelvox_main::qel_photon photon_in_sample(const engine_case &c, double energy, int layer) {
  const qelvox_aux::qel_input &input = c.input();
  qelvox_main::qel_photon photon;
  photon.energy = energy;
  photon.weight = 1.0;
  photon.coords = {0.0, 0.0, input.composition.layers(layer).z_coord_begin};
  photon.dirv = {0.0, 0.0, 1.0};
  photon.elecv = {1.0, 0.0, 0.0};
  photon.theta = 0.0;
  photon.phi = 0.0;
  // The coefficients belong to this energy; a test that changes photon.energy afterwards has to
  // recompute them.
  photon.mus = qelvox_aux::qel_mu_calc_qel_composition_single_energy(input.composition, energy);
  photon.history.resize({input.general.n_interactions_trajectory, 3});
  photon.current_layer = layer;
  photon.current_element_index = 1;
  photon.current_element = input.composition.layers(layer).Z(1);
  photon.n_interactions = 1;
  return photon;
}

namespace {

// GSL allocates this as raw memory and runs no constructor, hence plain pointers that scripted_rng
// fills and the deleter releases.
struct scripted_state {
  std::vector<double> *deviates;
  std::size_t next;
  gsl_rng *fallback;
};

double scripted_get_double(void *state) {
  auto *s = static_cast<scripted_state *>(state);
  if (s->next < s->deviates->size()) return (*s->deviates)[s->next++];
  return gsl_rng_uniform(s->fallback);
}
unsigned long scripted_get(void *state) {
  // Scales a deviate in [0, 1) to 32 bits, so 0.5 becomes 2147483648. It uses up one script entry,
  // just like a floating-point draw.
  return static_cast<unsigned long>(scripted_get_double(state) * 4294967296.0);
}
// Must not touch the state: gsl_rng_alloc seeds a new generator before scripted_rng has filled in
// the pointers. Reseeding later does not rewind the script either.
void scripted_set(void *, unsigned long) {}

const gsl_rng_type scripted_type = {"scripted",    0xffffffffUL,        0, sizeof(scripted_state), &scripted_set,
                                    &scripted_get, &scripted_get_double};

}  // namespace

void scripted_rng_deleter::operator()(gsl_rng *rng) const {
  // The state is owned by rng, so its members have to be released before rng itself.
  auto *s = static_cast<scripted_state *>(rng->state);
  gsl_rng_free(s->fallback);
  delete s->deviates;
  gsl_rng_free(rng);
}

scripted_rng_ptr scripted_rng(std::vector<double> deviates, std::uint32_t seed) {
  gsl_rng *rng = gsl_rng_alloc(&scripted_type);
  auto *s = static_cast<scripted_state *>(rng->state);
  s->deviates = new std::vector<double>(std::move(deviates));
  s->next = 0;
  s->fallback = gsl_rng_alloc(gsl_rng_mt19937);
  gsl_rng_set(s->fallback, seed);
  return scripted_rng_ptr(rng);
}

double mu_total(int Z, double energy) { return pht::CS_Total_Kissel(Z, energy); }

// Adds the yields of the subshells a vacancy can move to, weighted by the chance of the move;
// shell 1 reaches 3 directly or through 2. With w = 0.1, 0.2, 0.3 and f(1) = 0.2, f(2) = 0.5, f(4)
// = 0.1 the result is 0.1 + 0.04 + 0.52 * 0.3 = 0.296.
double corrected_yield(int Z, int shell) {
  auto w = [Z](int s) { return pht::FluorYield(Z, s); };
  auto f = [Z](int t) { return pht::CosKronTransProb(Z, t); };
  switch (shell) {
    case 1:
      return w(1) + f(1) * w(2) + (f(2) + f(1) * f(4)) * w(3);
    case 2:
      return w(2) + f(4) * w(3);
    default:
      return w(shell);  // K, L3 (and outer shells, unused here)
  }
}

double primary_geometry_factor(const qelvox_aux::qel_input &input, double mu_in, double mu_out) {
  using qelvox_aux::vec3;
  const auto &geometry = input.geometry;
  const auto &layer = input.composition.layers(1);
  vec3 normal = geometry.n_sample_orientation;
  qelvox_aux::normalize_vector(normal);
  vec3 axis = geometry.n_detector_orientation;
  qelvox_aux::normalize_vector(axis);
  // Two unit vectors across the detector window.
  vec3 across1 = qelvox_aux::cross_product(axis, std::fabs(axis[0]) < 0.9 ? vec3{1, 0, 0} : vec3{0, 1, 0});
  // The helper axis switches at 0.9 so that it is never nearly parallel to the detector axis,
  // where the cross product would vanish and could not be normalized.
  qelvox_aux::normalize_vector(across1);
  const vec3 across2 = qelvox_aux::cross_product(axis, across1);
  const double radius = std::sqrt(geometry.area_detector / M_PI);
  const vec3 spot{0.0, 0.0, layer.z_coord_begin};
  // The beam is along z, so this is the cosine of incidence; it has to be positive for the path
  // lengths below to make sense.
  const double cos_in = normal[2];

  const int n_r = 80, n_phi = 160;
  double sum = 0.0;
  for (int i = 0; i < n_r; ++i) {
    // Midpoint rule in polar coordinates: sampling ring and sector centres avoids r = 0, and the
    // factor r in the solid angle accounts for the wider outer rings.
    const double r = (i + 0.5) * radius / n_r;
    for (int j = 0; j < n_phi; ++j) {
      const double phi = (j + 0.5) * 2.0 * M_PI / n_phi;
      const vec3 point = geometry.p_detector_window + (r * std::cos(phi)) * across1 + (r * std::sin(phi)) * across2;
      const vec3 w = point - spot;
      const double distance = qelvox_aux::norm(w);
      const vec3 u = w / distance;
      const double d_omega =
          (r * radius / n_r * 2.0 * M_PI / n_phi) * std::fabs(qelvox_aux::dot(axis, u)) / (distance * distance);
      // Reflection geometry: the emitted photon leaves through the front face.
      const double cos_out = std::fabs(qelvox_aux::dot(u, normal));
      const double chi = mu_in / cos_in + mu_out / cos_out;
      // Closed form of the integral over depth of interaction density times attenuation in and
      // out. With both mu = 1, both cosines 0.5 and density * thickness = 0.25, chi is 4 and the
      // value is 0.5 * (1 - exp(-1)), about 0.316. expm1 keeps precision for very thin layers.
      const double depth_integral = (mu_in / cos_in) / chi * -std::expm1(-layer.density * layer.thickness * chi);
      sum += d_omega / (4.0 * M_PI) * depth_integral;
    }
  }
  return sum;
}

double chi_square_q(double chi2, int dof) { return gsl_cdf_chisq_Q(chi2, dof); }

}  // namespace engine_test
