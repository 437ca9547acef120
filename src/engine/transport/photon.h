#ifndef QELVOX_ENGINE_PHOTON_H
#define QELVOX_ENGINE_PHOTON_H

// The engine's photon record and every routine that moves, scatters,
// absorbs or creates photons: transport through the sample layers
// (transport.cpp), Rayleigh and Compton scattering (scattering.cpp),
// photoabsorption, fluorescence and cascades (fluorescence.cpp), source
// sampling (source.cpp) and the simulation loop (simulation.cpp).
//
// Every routine draws its uniform deviates in [0, 1) from the generator of
// the calling thread, reads the engine input and the physics tables
// without writing them, and changes only the photon it is given (and that
// photon's offspring).

#include <gsl/gsl_rng.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/column_major.h"
#include "engine/input/engine_input.h"
#include "common/vec3.h"
#include "physics_db/tables.h"
#include "qel_data_structs.h"
#include "qel_export.h"

struct qel_solid_angle;  // the detector's solid-angle grid, forced detection only

namespace qelvox_main {

using qelvox_aux::Array1D;
using qelvox_aux::Array2D;
using qelvox_aux::Array3D;
using qelvox_aux::qel_hdf5;
using qelvox_aux::qel_hdf5_z;
using qelvox_aux::qel_input;
// The engine's records, not the shared ones of the same names.
using qelvox_aux::qel_absorbers;
using qelvox_aux::qel_composition;
using qelvox_aux::qel_detector;
using qelvox_aux::qel_excitation;
using qelvox_aux::qel_general;
using qelvox_aux::qel_geometry;
using qelvox_aux::qel_layer;
using qelvox_aux::vec3;

// Line slots of the histories: 1..383 fluorescence line -s of the atomic-
// data library, then the two scatter slots.
inline constexpr int n_line_slots = 385;
inline constexpr int rayleigh_slot = 384;
inline constexpr int compton_slot = 385;
inline constexpr int n_history_elements = 100;
// Lines with a table entry: K, L and M lines (219) or K and L lines (113).
inline constexpr int n_lines_with_m = 219;
inline constexpr int n_lines_without_m = 113;
inline constexpr int precalc_mu_elements = 94;

// Mass attenuation coefficient of one sample layer at every line energy:
// mu(Z = 1..94, slot 1..219), cm2/g.
struct qel_precalc_mu_cs {
  Array2D<double> mu;
};

// The run's tallies as one thread keeps them. spectrum(c, k): channel
// c = 0..nchannels-1 fastest, cumulative order k = 0..n, so data() is the
// returned order-major array; history(k, s, Z): exact order k = 1..n
// fastest, line slot s = 1..385, element Z = 1..100.
struct qel_tallies {
  Array2D<double> spectrum;
  Array3D<double> brute_history;
  Array3D<double> var_red_history;

  void allocate(int n_interactions, int nchannels);
};

struct qel_photon {
  vec3 coords{};  // cm, laboratory frame
  vec3 dirv{};    // unit length
  vec3 elecv{};   // unit length, perpendicular to dirv
  double energy = 0.0;  // keV; 0: absorbed without emission
  int n_interactions = 0;
  std::unique_ptr<qel_photon> offspring;  // the one photon a cascade emitted
  double theta = 0.0;  // polar angle of dirv
  double phi = 0.0;    // azimuth of dirv
  bool energy_changed = false;
  double weight = 0.0;         // photons/s
  double weight_escape = 0.0;  // escape-ratio calculation only
  Array1D<double> mus;         // 1..n_layers, cm2/g at energy
  int current_layer = 0;
  int current_element = 0;
  int current_element_index = 0;
  bool detector_hit = false;
  int last_interaction = qelvox_aux::no_interaction;
  qel_main_options options{};
  // history(k, 1): 1 Rayleigh, 2 Compton or the negative line code emitted;
  // history(k, 2): atomic number; history(k, 3): the element's table index.
  Array2D<int> history;
  int qel_cascade_type = qelvox_aux::qel_cascade_none;
  // References to the run's shared tables and the thread's tallies.
  const ::qel_solid_angle *solid_angle = nullptr;
  int detector_solid_angle_not_found = 0;
  const std::vector<qel_precalc_mu_cs> *precalc_mu_cs = nullptr;  // 0-based: layer i at [i - 1]
  Array3D<double> *var_red_history = nullptr;
  Array2D<double> *channels = nullptr;
  const Array2D<double> *det_corr_all = nullptr;  // (Z, slot)
  const Array2D<double> *lineenergies = nullptr;  // (Z, slot), keV; none in escape-ratio mode
  bool inside = false;

  const qelvox_aux::qel_layer &layer(const qel_input &input) const {
    return input.composition.layers(current_layer);
  }
  // The physics tables of the element of the current interaction.
  const qel_hdf5_z &element_tables(const qel_input &input) const {
    return *layer(input).qel_hdf5_z_local(current_element_index).ptr;
  }
};

// Owning handle of one thread's Mersenne Twister stream.
struct gsl_rng_deleter {
  void operator()(gsl_rng *rng) const { gsl_rng_free(rng); }
};
using rng_ptr = std::unique_ptr<gsl_rng, gsl_rng_deleter>;
QEL_API rng_ptr make_mt19937(std::uint32_t seed);

// ---- Transport --------------------------------------------------------

// Follows the photon until it ends; returns 1 (every failure ends the
// process).
QEL_API int qel_simulate_photon(qel_photon &photon, const qel_input &input, const qel_hdf5 &tables, gsl_rng *rng);
// Brings a source photon onto the front face of the sample and sets its
// layer. False when the photon's direction never meets the front face: it
// misses the sample and is not moved.
QEL_API bool qel_photon_shift_first_layer(qel_photon &photon, const qelvox_aux::qel_composition &composition,
                                          const qelvox_aux::qel_geometry &geometry);
// Whether a photon leaving along dirv passes the collimator opening and
// hits the detector window.
QEL_API bool qel_check_photon_detector_hit(const qel_photon &photon, const qel_input &input);
// Points the photon at a random point of the detector window.
QEL_API void qel_force_photon_to_detector(qel_photon &photon, const qel_input &input, gsl_rng *rng);

// ---- Rayleigh and Compton scattering ------------------------------------

QEL_API int qel_simulate_photon_rayleigh(qel_photon &photon, const qel_input &input, const qel_hdf5 &tables,
                                         gsl_rng *rng);
QEL_API int qel_simulate_photon_compton(qel_photon &photon, const qel_input &input, const qel_hdf5 &tables,
                                        gsl_rng *rng);
// Energy after Compton scattering by theta_i from the total Compton profile.
QEL_API void qel_update_photon_energy_compton2(qel_photon &photon, double theta_i, gsl_rng *rng,
                                               const qel_input &input, const qel_hdf5 &tables);
// The same from the shell-resolved profiles; shell receives the code of
// the shell that lost the electron and is left alone when none could.
QEL_API void qel_update_photon_energy_compton(qel_photon &photon, double theta_i, gsl_rng *rng,
                                              const qel_input &input, const qel_hdf5 &tables, int &shell);
// One draw of the energy after Compton scattering by theta_i from the
// total Compton profile, or 0 when the momentum drawn leaves no wavelength
// or would raise the photon's energy: the caller draws again.
QEL_API double compton_energy_draw_total_profile(const qelvox_aux::compton_profiles &cp, double energy,
                                                 double theta_i, gsl_rng *rng);
// A momentum projection of the electrons of shell i (position i of the
// profile tables) below their limit q_limit; fraction is the shell's
// compton_accessible_fraction for that limit.
QEL_API double compton_shell_momentum_draw(const qelvox_aux::compton_profiles &cp, int i, double fraction,
                                           double q_limit, gsl_rng *rng);
// The share of shell i's electrons (position i of the profile tables) that
// a photon of this energy can eject when q is the largest momentum
// projection that frees them (qel_get_qimax); 0 for a shell bound more
// strongly than the photon's energy.
QEL_API double compton_accessible_fraction(const qelvox_aux::compton_profiles &cp, int i, int Z, double energy,
                                           double q);
// Per shell position of the profile tables: shells 0 and 1..30 at most
// fill positions 1..31; positions from compton_shell_capacity on are
// ignored.
inline constexpr int compton_shell_capacity = 32;
using compton_shell_array = std::array<double, compton_shell_capacity>;
// For every shell position i of element Z's profile tables, scattering by
// theta: limit[i] its qel_get_qimax, fraction[i] its
// compton_accessible_fraction for that limit and share[i] its occupancy
// times that fraction. Returns the sum of the shares.
QEL_API double compton_shell_shares(const qelvox_aux::compton_profiles &cp, int Z, double energy, double theta,
                                    compton_shell_array &share, compton_shell_array &fraction,
                                    compton_shell_array &limit);
// Turns dirv by theta_i and the azimuth phi_i of the photon's own frame.
QEL_API void qel_update_photon_dirv(qel_photon &photon, double theta_i, double phi_i);
// Projects elecv onto the plane perpendicular to dirv.
QEL_API void qel_update_photon_elecv(qel_photon &photon);
// Azimuth of elecv around dirv, measured from the unit vector of
// increasing theta.
QEL_API double electric_vector_azimuth(const qel_photon &photon);

// ---- Photoabsorption, fluorescence and cascades -------------------------

QEL_API int qel_simulate_photon_fluorescence(qel_photon &photon, const qel_input &input, const qel_hdf5 &tables,
                                             gsl_rng *rng);
// 1 radiative; 0 non-radiative, energy then 0.
QEL_API int qel_fluorescence_yield_check(gsl_rng *rng, int shell, const qel_hdf5_z &element, double &energy);
// Moves a vacancy that decays radiatively along the Coster-Kronig
// transitions of its shell, each with its share of the radiative decays.
QEL_API void qel_coster_kronig_check(gsl_rng *rng, int &shell, int Z, const qel_hdf5_z &element);
// 1 with energy (keV) and line (negative code) of the chosen line; 0 and
// energy 0 when the shell emits none.
QEL_API int qel_fluorescence_line_check(const qel_photon &photon, gsl_rng *rng, int shell, int Z, double &energy,
                                        int &line);
QEL_API void qel_simulate_photon_cascade_radiative(qel_photon &photon, int shell, gsl_rng *rng,
                                                   const qel_input &input, const qel_hdf5 &tables);
QEL_API void qel_simulate_photon_cascade_auger(qel_photon &photon, int shell, gsl_rng *rng,
                                               const qel_input &input, const qel_hdf5 &tables);

// ---- Source sampling -------------------------------------------------------

QEL_API void qel_coords_dir_disc(gsl_rng *rng, const ::qel_energy_discrete &energy,
                                 const qelvox_aux::qel_geometry &geometry, qel_photon &photon);
QEL_API void qel_coords_dir_cont(gsl_rng *rng, const ::qel_energy_continuous &energy,
                                 const qelvox_aux::qel_geometry &geometry, qel_photon &photon);
QEL_API void qel_coords_gaussian_disc(gsl_rng *rng, const ::qel_energy_discrete &energy,
                                      const qelvox_aux::qel_geometry &geometry, qel_photon &photon, double &x1,
                                      double &y1);
QEL_API void qel_coords_gaussian_cont(gsl_rng *rng, const ::qel_energy_continuous &energy,
                                      const qelvox_aux::qel_geometry &geometry, qel_photon &photon, double &x1,
                                      double &y1);
QEL_API void qel_coords_point(gsl_rng *rng, const qelvox_aux::qel_geometry &geometry, qel_photon &photon,
                              double &x1, double &y1);

// ---- Simulation ------------------------------------------------------------

// The raw results of one run, in counts: spectra order-major
// ((n+1) x nchannels), histories ((Z-1)*385 + (s-1))*n + (k-1); the
// forced-detection history is empty without variance reduction.
struct simulation_result {
  std::vector<double> channels;
  std::vector<double> brute_history;
  std::vector<double> var_red_history;
};

// qel_main_vox with the seeds given, one per thread (the thread count is
// the number of seeds): with the same seeds the result is the same,
// however the threads are scheduled. False after a message when the run
// cannot start.
QEL_API bool run_simulation(const qel_input &input, const qel_hdf5 &tables, int n_mpi_hosts,
                            const qel_main_options &options, const ::qel_solid_angle *solid_angle,
                            std::span<const std::uint32_t> seeds, simulation_result &result);

// Uniform deviate in [0, 1).
inline double uniform(gsl_rng *rng) { return gsl_rng_uniform(rng); }

// Prints the lines on standard error and ends the process with status 1.
[[noreturn]] QEL_API void fatal(std::initializer_list<std::string> lines);
// printf-style formatting into a string, for the lines of fatal().
QEL_API std::string format(const char *format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace qelvox_main

// Where forced detection (variance reduction, varred.cpp) joins the
// transport: every step's walk, every interaction, the fluorescence-yield
// decision. The plain simulation never calls them.
namespace qelvox_varred {

using qelvox_main::qel_photon;

// Forced walk of one step: the photon always interacts inside the sample,
// its weight multiplied by the probability of interacting before leaving;
// u is the step's deviate. False when the photon's order is exhausted.
QEL_API bool qel_forced_walk(qel_photon &photon, const qelvox_aux::qel_input &input, double u);
// Expected detector contributions of one interaction site.
QEL_API void qel_variance_reduction(qel_photon &photon, const qelvox_aux::qel_input &input,
                                    const qelvox_aux::qel_hdf5 &tables, gsl_rng *rng);
// The fluorescence yield as a weight instead of a decision.
QEL_API void qel_fluorescence_yield_check_varred_optim(qel_photon &photon, gsl_rng *rng, int shell,
                                                       const qelvox_aux::qel_hdf5_z &element);

}  // namespace qelvox_varred

#endif
