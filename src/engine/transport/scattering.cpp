// Rayleigh and Compton scattering of a photon: polar angle from the
// element's inverse cumulative tables, azimuth relative to the electric
// vector from the shared polarisation table, Doppler-broadened Compton
// energy from the total or the shell-resolved Compton profiles, and the
// turn of the direction and the electric vector.

#include <algorithm>
#include <array>
#include <cmath>

#include "common/numeric.h"
#include "common/random_stream.h"
#include "common/table_lookup.h"
#include "engine/input/geometry.h"
#include "engine/transport/fluorescence.h"
#include "engine/transport/photon.h"
#include "engine/transport/scattering.h"
#include "qel_pht.h"

namespace qelvox_main {

using namespace qelvox_aux;

namespace {

constexpr double two_pi = 2.0 * M_PI;
// hc in m·eV and twice the Compton wavelength in m, as the profile
// models use them (single precision).
constexpr double hc = static_cast<double>(1.2399e-6f);
constexpr double compton_shift = static_cast<double>(4.85e-12f);
constexpr double doppler_factor = static_cast<double>(0.01456f);
constexpr double max_profile_momentum = 100.0;

// T(x1, x2) of an inverse cumulative table; the cell is found fast, and a
// value off the grid is left to the interpolation to report.
double table_value(const Array2D<double> &table, std::span<const double> axis1, std::span<const double> axis2,
                   double x1, double x2) {
  int pos_1 = findpos_near_uniform(axis1, x1);
  int pos_2 = findpos_near_uniform(axis2, x2);
  if (pos_1 < 1 || pos_2 < 1) pos_1 = pos_2 = 0;
  return bilinear_interpolation(table, axis1, axis2, x1, x2, pos_1, pos_2);
}

// Azimuth (from the electric vector) of a scattering whose polarisation
// term has the coefficient x.
double scattering_azimuth(const qel_hdf5 &tables, double x, double u) {
  return table_value(tables.phi_icdf, tables.thetas, tables.randomnumbers, x, u);
}

double clamp_unit(double c) { return c > 1.0 ? 1.0 : (c < -1.0 ? -1.0 : c); }

// Any unit vector perpendicular to d.
vec3 perpendicular_to(const vec3 &d) {
  const vec3 axis = std::fabs(d[0]) <= std::fabs(d[1]) && std::fabs(d[0]) <= std::fabs(d[2])
                        ? vec3{1.0, 0.0, 0.0}
                        : (std::fabs(d[1]) <= std::fabs(d[2]) ? vec3{0.0, 1.0, 0.0} : vec3{0.0, 0.0, 1.0});
  vec3 p = cross_product(d, axis);
  normalize_vector(p);
  return p;
}

void record_scattering(qel_photon &photon, int kind) {
  photon.history(photon.n_interactions, 1) = kind;
  photon.history(photon.n_interactions, 2) = photon.current_element;
}

}  // namespace

// The share of shell i's electrons that a photon scattered by theta can
// eject: the shell's cumulative Compton profile up to the largest momentum
// projection q that still leaves the electron free. A shell bound more
// strongly than the photon's energy takes no part.
double compton_accessible_fraction(const compton_profiles &cp, int i, int Z, double energy, double q) {
  if (pht::EdgeEnergy(Z, cp.shell_indices(i)) > energy) return 0.0;
  if (q < -max_profile_momentum) return 0.0;
  if (q > max_profile_momentum) return 1.0;
  const double abs_q = std::fabs(q);
  const int p = uniform_grid_position(cp.qs, abs_q);
  const double g = interpolate_simple({cp.qs(p), cp.profile_partial_cdf(i, p)},
                                      {cp.qs(p + 1), cp.profile_partial_cdf(i, p + 1)}, abs_q);
  return q >= 0.0 ? g + 0.5 : 1.0 - (g + 0.5);
}

double compton_shell_shares(const compton_profiles &cp, int Z, double energy, double theta, compton_shell_array &share,
                            compton_shell_array &fraction, compton_shell_array &limit) {
  const int n = static_cast<int>(cp.shell_indices.size());
  double total = 0.0;
  for (int i = 1; i <= n && i < compton_shell_capacity; ++i) {
    limit[i] = qel_get_qimax(energy, Z, cp.shell_indices(i), theta);
    fraction[i] = compton_accessible_fraction(cp, i, Z, energy, limit[i]);
    share[i] = pht::ElectronConfig_Biggs(Z, cp.shell_indices(i)) * fraction[i];
    total += share[i];
  }
  return total;
}

double electric_vector_azimuth(const qel_photon &photon) {
  const double ct = std::cos(photon.theta), st = std::sin(photon.theta);
  const double cf = std::cos(photon.phi), sf = std::sin(photon.phi);
  const vec3 &e = photon.elecv;
  const double c = clamp_unit(ct * cf * e[0] + ct * sf * e[1] - st * e[2]);
  const double s = sf * e[0] - cf * e[1];
  const double phi0 = std::acos(c);
  return s > 0.0 ? -phi0 : phi0;
}

void qel_update_photon_dirv(qel_photon &photon, double theta_i, double phi_i) {
  if (phi_i > two_pi)
    phi_i -= two_pi;
  else if (phi_i < 0.0)
    phi_i += two_pi;
  const double ct = std::cos(photon.theta), st = std::sin(photon.theta);
  const double cf = std::cos(photon.phi), sf = std::sin(photon.phi);
  const double a = std::sin(theta_i) * std::cos(phi_i);
  const double b = std::sin(theta_i) * std::sin(phi_i);
  const double c = std::cos(theta_i);
  vec3 dirv{ct * cf * a - sf * b + st * cf * c, ct * sf * a + cf * b + st * sf * c, -st * a + ct * c};
  normalize_vector(dirv);
  photon.dirv = dirv;
  photon.theta = std::acos(clamp_unit(dirv[2]));
  double phi = std::atan2(dirv[1], dirv[0]);
  if (phi > two_pi)
    phi -= two_pi;
  else if (phi < 0.0)
    phi += two_pi;
  photon.phi = phi;
}

void qel_update_photon_elecv(qel_photon &photon) {
  const double c = dot(photon.dirv, photon.elecv);
  vec3 e = photon.elecv - c * photon.dirv;
  const double length = norm(e);
  // The old electric vector along the new direction leaves no projection:
  // any perpendicular orientation is as good as another.
  photon.elecv = length > 1e-12 ? e / length : perpendicular_to(photon.dirv);
}

int qel_simulate_photon_rayleigh(qel_photon &photon, const run_context &run, gsl_rng *rng) {
  const qel_hdf5 &tables = run.tables;
  const qel_hdf5_z &element = photon.element_tables(run.input);
  const double theta =
      table_value(element.rayleightheta_icdf, element.energies, element.randomnumbers, photon.energy, uniform(rng));
  const double sin2 = std::pow(std::sin(theta), 2);
  const double phi_s = scattering_azimuth(tables, sin2 / (4.0 - 2.0 * sin2), uniform(rng));
  const double phi_0 = electric_vector_azimuth(photon);
  qel_update_photon_dirv(photon, theta, phi_0 + phi_s);
  qel_update_photon_elecv(photon);
  record_scattering(photon, rayleigh_interaction);
  return 1;
}

int qel_simulate_photon_compton(qel_photon &photon, const run_context &run, gsl_rng *rng) {
  const qel_input &input = run.input;
  const qel_hdf5 &tables = run.tables;
  const qel_hdf5_z &element = photon.element_tables(input);
  const double theta =
      table_value(element.comptontheta_icdf, element.energies, element.randomnumbers, photon.energy, uniform(rng));
  const double cos_theta = std::cos(theta);
  const double sin2 = std::pow(std::sin(theta), 2);
  const double K = 1.0 + photon.energy * (1.0 - cos_theta) / electron_rest_energy_kev_double;
  const double phi_s = scattering_azimuth(tables, 0.5 * sin2 / (K + 1.0 / K - sin2), uniform(rng));
  const double phi_0 = electric_vector_azimuth(photon);

  if (run.advanced_compton(photon)) {
    int shell = -1;
    qel_update_photon_energy_compton(photon, theta, rng, input, shell);
    if (!run.forced_detection()) qel_simulate_photon_cascade_radiative(photon, shell, rng, run);
  } else {
    qel_update_photon_energy_compton2(photon, theta, rng, input);
  }
  if (photon.energy == 0.0) return 1;

  qel_update_photon_dirv(photon, theta, phi_0 + phi_s);
  qel_update_photon_elecv(photon);

  // Compton scattering also turns the plane of polarisation.
  const double A = 2.0 * (std::pow(std::sin(phi_s), 2) + cos_theta * cos_theta * std::pow(std::cos(phi_s), 2));
  const double k = 1.0 / (1.0 + photon.energy * (1.0 - cos_theta) / electron_rest_energy_kev_single);
  const double keep = 0.5 * (1.0 + A / (1.0 / k + k - 2.0 + A));
  if (uniform(rng) > keep) photon.elecv = cross_product(photon.dirv, photon.elecv);

  record_scattering(photon, compton_interaction);
  return 1;
}

double compton_energy_draw_total_profile(const compton_profiles &cp, double energy, double theta_i, gsl_rng *rng) {
  const double lambda0 = hc / (1000.0 * energy);
  const double h = std::sin(theta_i / 2.0);
  const double u = uniform(rng);
  const int p = uniform_grid_position(cp.random_numbers, u);
  double pz = interpolate_simple({cp.random_numbers(p), cp.profile_total_icdf(p)},
                                 {cp.random_numbers(p + 1), cp.profile_total_icdf(p + 1)}, u);
  if (uniform(rng) < 0.5) pz = -pz;
  const double lambda = lambda0 + compton_shift * h * h - doppler_factor * lambda0 * h * pz;
  // A momentum so large that no wavelength remains cannot be the
  // electron's, no more than one that raises the photon's energy.
  if (!(lambda > 0.0)) return 0.0;
  const double scattered = hc / lambda / 1000.0;
  return scattered <= energy ? scattered : 0.0;
}

double compton_shell_momentum_draw(const compton_profiles &cp, int i, double fraction, double q_limit, gsl_rng *rng) {
  const double v = uniform(rng) * fraction;
  const double sign = v >= 0.5 ? 1.0 : -1.0;
  const double x = v >= 0.5 ? v - 0.5 : 0.5 - v;
  const int p = uniform_grid_position(cp.profile_partial_cdf_inv, x);
  // The inverse table's last intervals span the profile's sparse tail, so
  // interpolating there may overshoot the shell's limit; beyond it the
  // photon would gain energy.
  return std::min(q_limit, sign * interpolate_simple({cp.profile_partial_cdf_inv(p), cp.qs_inv(i, p)},
                                                     {cp.profile_partial_cdf_inv(p + 1), cp.qs_inv(i, p + 1)}, x));
}

void qel_update_photon_energy_compton2(qel_photon &photon, double theta_i, gsl_rng *rng, const qel_input &input) {
  const compton_profiles &cp = photon.element_tables(input).compton_profiles;
  double scattered = 0.0;
  while (scattered == 0.0) scattered = compton_energy_draw_total_profile(cp, photon.energy, theta_i, rng);
  photon.energy = scattered;
  photon.energy_changed = false;
  photon.mus = qel_mu_calc_qel_composition_single_energy(input.composition, scattered);
}

void qel_update_photon_energy_compton(qel_photon &photon, double theta_i, gsl_rng *rng, const qel_input &input,
                                      int &shell) {
  const compton_profiles &cp = photon.element_tables(input).compton_profiles;
  const int Z = photon.current_element;
  const int n = static_cast<int>(cp.shell_indices.size());
  compton_shell_array share{}, fraction{}, limit{};
  const double total = compton_shell_shares(cp, Z, photon.energy, theta_i, share, fraction, limit);
  if (total == 0.0) {
    photon.energy = 0.0;
    photon.energy_changed = true;
    return;
  }

  const double u = uniform(rng);
  int chosen = 0;
  double sum = 0.0;
  for (int i = 1; i <= n && i < compton_shell_capacity; ++i) {
    if (share[i] > 0.0) chosen = i;  // the last contributing shell, should rounding keep the sum below u
    sum += share[i];
    if (sum / total >= u && share[i] > 0.0) break;
  }
  shell = cp.shell_indices(chosen);

  const double pz = compton_shell_momentum_draw(cp, chosen, fraction[chosen], limit[chosen], rng);
  photon.energy_changed = false;
  photon.energy = qel_get_energy_from_q(photon.energy, pz, theta_i);
  if (photon.energy != 0.0) photon.mus = qel_mu_calc_qel_composition_single_energy(input.composition, photon.energy);
}

}  // namespace qelvox_main
