#ifndef QELVOX_TESTS_ENGINE_TEST_SUPPORT_H
#define QELVOX_TESTS_ENGINE_TEST_SUPPORT_H

// Inputs, engine records and physics tables for the engine tests, built
// from small descriptions, and the reference physics the tests compare
// the simulation with.

#include <gsl/gsl_rng.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/simulation.h"
#include "engine/transport/photon.h"
#include "qel_data_structs.h"
#include "qel_main.h"

namespace engine_test {

// The engine's vector arithmetic.
using qelvox_aux::operator+;
using qelvox_aux::operator-;
using qelvox_aux::operator*;
using qelvox_aux::operator/;

struct layer_recipe {
  std::vector<int> Z;
  std::vector<double> weights;
  double density = 1.0;    // g/cm3
  double thickness = 1.0;  // cm
};

// A pure element.
layer_recipe element_layer(int Z, double density, double thickness);

// A core-library input with the defaults of a new input, but without
// absorbers and detector crystal (so that the detection factors are 1),
// and with a given sample and excitation.
class test_input {
 public:
  test_input();
  ~test_input();
  test_input(const test_input &) = delete;
  test_input &operator=(const test_input &) = delete;

  qel_input *get() { return input_; }
  qel_geometry &geometry() { return *input_->geometry; }
  qel_general &general() { return *input_->general; }
  qel_detector &detector() { return *input_->detector; }

  void set_sample(const std::vector<layer_recipe> &layers, int reference_layer = 1);
  // One monochromatic line unless a distribution is given.
  void set_line(double energy, double horizontal, double vertical, int distribution = QEL_DISCRETE_MONOCHROMATIC,
                double scale = 0.0);
  void set_continuous(const std::vector<qel_energy_continuous> &points);
  void set_crystal(const layer_recipe &layer);
  // A detector of the given area (cm2) on the side of the default
  // geometry's detector, at `distance` cm from the beam spot.
  void set_reflection_detector(double distance, double area);
  // The sample normal along the beam and a detector behind the sample on
  // the beam axis.
  void set_transmission_geometry(double detector_distance, double area);

 private:
  qel_input *input_;
};

// The engine's record of an input with its physics tables from the test
// database, released at the end.
class engine_case {
 public:
  engine_case(qel_input *input, const qel_main_options &options);
  ~engine_case();
  engine_case(const engine_case &) = delete;
  engine_case &operator=(const engine_case &) = delete;

  const qelvox_aux::qel_input &input() const { return *qelvox_aux::from_handle(input_); }
  const qelvox_aux::qel_hdf5 &tables() const { return *qelvox_aux::from_handle(tables_); }
  qel_inputFPtr input_handle() const { return input_; }
  qel_hdf5FPtr tables_handle() const { return tables_; }

  // A run with fixed seeds, one per thread.
  qelvox_main::simulation_result simulate(const qel_main_options &options,
                                          const std::vector<std::uint32_t> &seeds) const;

 private:
  qel_inputFPtr input_ = nullptr;
  qel_hdf5FPtr tables_ = nullptr;
};

std::string test_database_path();

// Options of a plain run: M lines and both cascades on, no variance
// reduction, the total-profile Compton model.
qel_main_options plain_options(int threads = 1);

std::vector<std::uint32_t> seeds(int n, std::uint32_t first = 12345);

// Value of the flat history for element Z, slot s and order k.
double history(const std::vector<double> &flat, int n_interactions, int Z, int slot, int k);
// Sum of a spectrum row between two energies (keV), both included.
double spectrum_sum(const std::vector<double> &channels, int nchannels, double gain, double zero, int order,
                    double from_energy, double to_energy);

// A photon ready to interact at the front face of layer `layer` of an
// engine case, inside its first element.
qelvox_main::qel_photon photon_in_sample(const engine_case &c, double energy, int layer = 1);

// A generator that first returns the given deviates, then those of a
// Mersenne Twister.
struct scripted_rng_deleter {
  void operator()(gsl_rng *rng) const;
};
using scripted_rng_ptr = std::unique_ptr<gsl_rng, scripted_rng_deleter>;
scripted_rng_ptr scripted_rng(std::vector<double> deviates, std::uint32_t seed = 1);

// Physics of the atomic-data library.
double mu_total(int Z, double energy);  // cm2/g
// The fluorescence yield of a vacancy in shell s including what Coster-
// Kronig transitions pass on to the higher subshells.
double corrected_yield(int Z, int shell);

// Primary-fluorescence geometry factor of a homogeneous single layer: the
// probability per incident photon that it interacts at some depth and a
// photon of attenuation mu_out emitted isotropically there reaches the
// detector disk without further interaction, divided by the probability
// of the emission itself. Integrated over the detector disk; mu in cm2/g,
// reflection geometry of test_input::set_reflection_detector.
double primary_geometry_factor(const qelvox_aux::qel_input &input, double mu_in, double mu_out);

// Upper tail probability of a chi-square value.
double chi_square_q(double chi2, int degrees_of_freedom);

}  // namespace engine_test

#endif
