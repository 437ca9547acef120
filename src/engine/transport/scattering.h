// Rayleigh and Compton scattering of a photon: new direction, polarisation
// and energy.
#pragma once

#include <gsl/gsl_rng.h>

#include <array>
#include <span>
#include <vector>

#include "common/mt19937_block.h"
#include "engine/transport/photon.h"
#include "engine/transport/run_context.h"
#include "qel_export.h"

namespace qelvox_main {

QEL_API int qel_simulate_photon_rayleigh(qel_photon &photon, const run_context &run, gsl_rng *rng);
QEL_API int qel_simulate_photon_compton(qel_photon &photon, const run_context &run, gsl_rng *rng);
// Energy after Compton scattering by theta_i from the total Compton profile.
QEL_API void qel_update_photon_energy_compton2(qel_photon &photon, double theta_i, gsl_rng *rng,
                                               const qel_input &input);
// The same from the shell-resolved profiles; shell receives the code of
// the shell that lost the electron and is left alone when none could.
QEL_API void qel_update_photon_energy_compton(qel_photon &photon, double theta_i, gsl_rng *rng, const qel_input &input,
                                              int &shell);
// One draw of the energy after Compton scattering by the angle theta_i
// given by sin(theta_i / 2), from the total Compton profile, or 0 when the
// momentum drawn leaves no wavelength or would raise the photon's energy:
// the caller draws again.
QEL_API double compton_energy_draw_half_angle(const qelvox_aux::compton_profiles &cp, double energy,
                                              double sin_half_theta, gsl_rng *rng);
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
// Turns dirv by theta_i and the azimuth phi_i of the photon's own frame,
// and sets theta and phi to the angles of the new dirv.
QEL_API void qel_update_photon_dirv(qel_photon &photon, double theta_i, double phi_i);
// The same turn given the cosines and sines of the two angles, on dirv
// alone: the photon's frame is read off dirv, and theta and phi are left
// as they are. The transport's scatterings and emissions turn photons
// this way, so no angle makes a round trip through acos and atan2; every
// routine of the engine takes a photon's direction from dirv.
QEL_API void turn_photon_direction(qel_photon &photon, double cos_theta_i, double sin_theta_i, double cos_phi_i,
                                   double sin_phi_i);
// Projects elecv onto the plane perpendicular to dirv.
QEL_API void qel_update_photon_elecv(qel_photon &photon);
// A new photon's electric vector from the unit vector e: its part
// perpendicular to the unit direction dirv, divided by sin(acos c) with
// c = e . dirv, so of unit length. An e along dirv (or rounding that puts
// |c| at 1 or beyond) ends the process with "cosalfa exception detected".
QEL_API qelvox_aux::vec3 electric_vector_across(const qelvox_aux::vec3 &e, const qelvox_aux::vec3 &dirv);
// Azimuth of elecv around dirv, measured from the unit vector of
// increasing theta.
QEL_API double electric_vector_azimuth(const qel_photon &photon);

// The rows of every element's Rayleigh and Compton polar-angle tables at
// one energy, interpolated in energy once: a run whose photons all
// scatter first at the same energy (the escape ratios) then interpolates
// only along the probability axis of a row that stays in cache, instead
// of reaching into two far-apart columns of the whole table per photon.
class fixed_energy_angles {
 public:
  struct rows {
    const qel_hdf5_z *element = nullptr;
    std::vector<double> rayleigh;  // at randomnumbers(1..n)
    std::vector<double> compton;
  };
  // Rows at `energy` for the element tables of the input's layers; one
  // whose tables do not cover the energy gets none. Storage is kept from
  // one energy to the next.
  QEL_API void prepare(const qel_input &input, double energy);
  double energy() const { return energy_; }
  // The rows of these element tables, or none.
  QEL_API const rows *find(const qel_hdf5_z &element) const;

 private:
  static void fill_row(const Array2D<double> &table, std::span<const double> energies, int p, double energy,
                       std::vector<double> &row);
  double energy_ = -1.0;
  std::vector<rows> elements_;
  std::size_t used_ = 0;
};

// Compton scattering by the total profile of a photon when only its new
// direction and energy are asked for afterwards (the escape ratios' one
// scattering before the exit test): the deviates are those
// qel_simulate_photon_compton draws without the shell-resolved model, in
// its order, with the same distributions, from the block generator. In
// two steps: the first draws the angles' and the energy's deviates and
// asks memory for the cell of the large azimuth table, so that what the
// caller does before the second (the electric vector, the attenuation at
// the new energy) hides the wait.
class compton_scattering_for_exit {
 public:
  // For a photon of this energy (keV) scattered by this element; `angles`:
  // the element's polar-angle rows at the energy, or nullptr for the
  // whole tables.
  QEL_API compton_scattering_for_exit(const qel_hdf5 &tables, const qel_hdf5_z &element,
                                      const fixed_energy_angles::rows *angles, double energy, mt19937_block &uniform);
  double energy() const { return energy_; }  // keV, after scattering
  // The new direction of the photon that flew along dirv with electric
  // vector elecv; draws the scattering's last deviate.
  QEL_API qelvox_aux::vec3 direction(const qelvox_aux::vec3 &dirv, const qelvox_aux::vec3 &elecv,
                                     mt19937_block &uniform) const;

 private:
  const qel_hdf5 &tables_;
  double cos_theta_ = 1.0, sin_theta_ = 0.0;
  double azimuth_x_ = 0.0, azimuth_u_ = 0.0;  // the azimuth table's coordinates
  std::array<int, 2> azimuth_cell_{};         // and their cell, or 0s off the table
  double energy_ = 0.0;
};

// While one lives, scatterings on the calling thread at the rows' energy
// read them; others look up the whole tables as before.
class fixed_energy_angles_scope {
 public:
  QEL_API explicit fixed_energy_angles_scope(const fixed_energy_angles *angles);
  QEL_API ~fixed_energy_angles_scope();
  fixed_energy_angles_scope(const fixed_energy_angles_scope &) = delete;
  fixed_energy_angles_scope &operator=(const fixed_energy_angles_scope &) = delete;

 private:
  const fixed_energy_angles *previous_;
};

}  // namespace qelvox_main
