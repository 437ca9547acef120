// Rayleigh and Compton scattering of a photon: polar angle from the
// element's inverse cumulative tables, azimuth relative to the electric
// vector from the shared polarisation table, Doppler-broadened Compton
// energy from the total or the shell-resolved Compton profiles, and the
// turn of the direction and the electric vector.

#include <algorithm>
#include <array>
#include <cmath>
#include <span>
#include <vector>

#include "common/fatal.h"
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

// The cell of a table at (x1, x2), located ahead of its use: its four
// values are asked of memory at once, so that the work done before value()
// hides the wait. The shared azimuth table is too large for a core's
// cache, and its lookups land anywhere in it.
class located_cell {
 public:
  located_cell(const Array2D<double> &table, std::span<const double> axis1, std::span<const double> axis2, double x1,
               double x2)
      : table_(table), axis1_(axis1), axis2_(axis2), x1_(x1), x2_(x2) {
    pos_1_ = findpos_near_uniform(axis1, x1);
    pos_2_ = findpos_near_uniform(axis2, x2);
    if (pos_1_ < 1 || pos_2_ < 1 || pos_1_ >= table.extent(0) || pos_2_ >= table.extent(1)) {
      pos_1_ = pos_2_ = 0;  // off the grid: the interpolation reports it
      return;
    }
    const long m = table.extent(0);
    const double *v = table.data() + (pos_1_ - 1) + m * (pos_2_ - 1);
    __builtin_prefetch(v);
    __builtin_prefetch(v + 1);
    __builtin_prefetch(v + m);
    __builtin_prefetch(v + m + 1);
  }
  double value() const {
    int pos_1 = pos_1_, pos_2 = pos_2_;
    return bilinear_interpolation(table_, axis1_, axis2_, x1_, x2_, pos_1, pos_2);
  }
  std::array<int, 2> positions() const { return {pos_1_, pos_2_}; }

 private:
  const Array2D<double> &table_;
  std::span<const double> axis1_, axis2_;
  double x1_, x2_;
  int pos_1_ = 0, pos_2_ = 0;
};

// Azimuth (from the electric vector) of a scattering whose polarisation
// term has the coefficient x, for the deviate u.
located_cell scattering_azimuth(const qel_hdf5 &tables, double x, double u) {
  return located_cell(tables.phi_icdf, tables.thetas, tables.randomnumbers, x, u);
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

namespace {

// cos and sin of the polar angle and the azimuth of a unit direction,
// read off its components: the rotations below need these, not the angles.
// Straight along the z axis the azimuth is 0, as atan2 gives it there.
struct direction_frame {
  double cos_theta, sin_theta, cos_phi, sin_phi;
};

direction_frame frame_of(const vec3 &d) {
  const double s = std::sqrt(d[0] * d[0] + d[1] * d[1]);
  if (!(s > 0.0)) return {clamp_unit(d[2]), 0.0, 1.0, 0.0};
  return {clamp_unit(d[2]), s, d[0] / s, d[1] / s};
}

// cos and sin of the azimuth of elecv around dirv (see
// electric_vector_azimuth): its cosine is the projection on the unit
// vector of increasing theta, its sine negative where that function
// negates the angle.
std::array<double, 2> electric_vector_azimuth_cos_sin(const vec3 &e, const direction_frame &f) {
  const double c = clamp_unit(f.cos_theta * f.cos_phi * e[0] + f.cos_theta * f.sin_phi * e[1] - f.sin_theta * e[2]);
  const double s = f.sin_phi * e[0] - f.cos_phi * e[1];
  const double sine = std::sqrt((1.0 - c) * (1.0 + c));
  return {c, s > 0.0 ? -sine : sine};
}

}  // namespace

double electric_vector_azimuth(const qel_photon &photon) {
  const auto [c, signed_sine] = electric_vector_azimuth_cos_sin(photon.elecv, frame_of(photon.dirv));
  const double phi0 = std::acos(c);
  // The sine carries the sign even where it is 0 (-0 then).
  return std::signbit(signed_sine) ? -phi0 : phi0;
}

namespace {

// The turn of turn_photon_direction of a direction whose frame is f.
vec3 turned_in_frame(const direction_frame &f, double cos_theta_i, double sin_theta_i, double cos_phi_i,
                     double sin_phi_i) {
  const double ct = f.cos_theta, st = f.sin_theta, cf = f.cos_phi, sf = f.sin_phi;
  const double a = sin_theta_i * cos_phi_i;
  const double b = sin_theta_i * sin_phi_i;
  const double c = cos_theta_i;
  vec3 dirv{ct * cf * a - sf * b + st * cf * c, ct * sf * a + cf * b + st * sf * c, -st * a + ct * c};
  normalize_vector(dirv);
  return dirv;
}

}  // namespace

void turn_photon_direction(qel_photon &photon, double cos_theta_i, double sin_theta_i, double cos_phi_i,
                           double sin_phi_i) {
  photon.dirv = turned_in_frame(frame_of(photon.dirv), cos_theta_i, sin_theta_i, cos_phi_i, sin_phi_i);
}

void qel_update_photon_dirv(qel_photon &photon, double theta_i, double phi_i) {
  if (phi_i > two_pi)
    phi_i -= two_pi;
  else if (phi_i < 0.0)
    phi_i += two_pi;
  turn_photon_direction(photon, std::cos(theta_i), std::sin(theta_i), std::cos(phi_i), std::sin(phi_i));
  const vec3 &d = photon.dirv;
  photon.theta = std::acos(clamp_unit(d[2]));
  const double phi = std::atan2(d[1], d[0]);
  photon.phi = phi < 0.0 ? phi + two_pi : phi;
}

vec3 electric_vector_across(const vec3 &e, const vec3 &dirv) {
  const double c = dot(e, dirv);
  if (!(std::fabs(c) < 1.0)) fatal({"cosalfa exception detected"});
  return (e - c * dirv) / std::sqrt((1.0 - c) * (1.0 + c));  // sin(acos c)
}

void qel_update_photon_elecv(qel_photon &photon) {
  const double c = dot(photon.dirv, photon.elecv);
  vec3 e = photon.elecv - c * photon.dirv;
  const double length = norm(e);
  // The old electric vector along the new direction leaves no projection:
  // any perpendicular orientation is as good as another.
  photon.elecv = length > 1e-12 ? e / length : perpendicular_to(photon.dirv);
}

namespace {

// The polar-angle rows prepared for the calling thread's current energy.
thread_local const fixed_energy_angles *current_angles = nullptr;

enum class scattering_kind { rayleigh, compton };

// Polar scattering angle for the deviate u: from the row of the element's
// table at the prepared energy when there is one, else from the whole
// table. Both interpolate the same four table values bilinearly.
// The same with the element's rows at the energy given, or none.
double polar_angle_from(const fixed_energy_angles::rows *rows, const qel_hdf5_z &element, scattering_kind kind,
                        double energy, double u) {
  if (rows != nullptr) {
    const std::vector<double> &row = kind == scattering_kind::rayleigh ? rows->rayleigh : rows->compton;
    const std::span<const double> axis = element.randomnumbers;
    const int r = findpos_near_uniform(axis, u);
    if (r >= 1) return interpolate_simple({axis[r - 1], row[r - 1]}, {axis[r], row[r]}, u);
  }
  const Array2D<double> &table =
      kind == scattering_kind::rayleigh ? element.rayleightheta_icdf : element.comptontheta_icdf;
  return table_value(table, element.energies, element.randomnumbers, energy, u);
}

double polar_angle(const qel_hdf5_z &element, scattering_kind kind, double energy, double u) {
  const bool prepared = current_angles != nullptr && current_angles->energy() == energy;
  return polar_angle_from(prepared ? current_angles->find(element) : nullptr, element, kind, energy, u);
}

// The direction of frame `frame` turned by the polar angle of the given
// cos and sin and by the scattering azimuth phi_s (given as cos and sin) counted from the azimuth
// phi_0 of its electric vector (given as cos and sin, taken before the
// turn): cos and sin of phi_0 + phi_s by the addition theorem.
vec3 scattered_direction(const direction_frame &frame, std::array<double, 2> cos_sin_phi_0, double cos_theta,
                         double sin_theta, double cos_phi_s, double sin_phi_s) {
  const auto [cos_phi_0, sin_phi_0] = cos_sin_phi_0;
  return turned_in_frame(frame, cos_theta, sin_theta, cos_phi_0 * cos_phi_s - sin_phi_0 * sin_phi_s,
                         sin_phi_0 * cos_phi_s + cos_phi_0 * sin_phi_s);
}

// cos and sin of a polar angle in [0, pi]: the sine is never negative
// there, so it follows from the cosine.
std::array<double, 2> polar_cos_sin(double theta) {
  const double c = std::cos(theta);
  return {c, std::sqrt(std::max(0.0, (1.0 - c) * (1.0 + c)))};
}

// sin(theta / 2) for theta in [0, pi], from cos theta.
double half_angle_sine(double cos_theta) { return std::sqrt(std::max(0.0, 0.5 * (1.0 - cos_theta))); }

// One draw of the total-profile model; h = sin(theta / 2). next() gives
// the deviates.
template <class Deviates>
double draw_total_profile(const compton_profiles &cp, double energy, double h, Deviates &next) {
  const double lambda0 = hc / (1000.0 * energy);
  const double u = next();
  const int p = uniform_grid_position(cp.random_numbers, u);
  double pz = interpolate_simple({cp.random_numbers(p), cp.profile_total_icdf(p)},
                                 {cp.random_numbers(p + 1), cp.profile_total_icdf(p + 1)}, u);
  if (next() < 0.5) pz = -pz;
  const double lambda = lambda0 + compton_shift * h * h - doppler_factor * lambda0 * h * pz;
  // A momentum so large that no wavelength remains cannot be the
  // electron's, no more than one that raises the photon's energy.
  if (!(lambda > 0.0)) return 0.0;
  const double scattered = hc / lambda / 1000.0;
  return scattered <= energy ? scattered : 0.0;
}

// The layers' attenuation at the photon's new energy, into its own array.
void set_attenuation(qel_photon &photon, const qel_composition &composition) {
  if (photon.mus.extent(0) != composition.n_layers || photon.mus.lbound(0) != 1)
    photon.mus.resize({std::max(composition.n_layers, 0)});
  for (int i = 1; i <= composition.n_layers; ++i)
    photon.mus(i) = qel_mu_calc_qel_layer_single_energy(composition.layers(i), photon.energy);
}

void update_energy_total_profile(qel_photon &photon, double h, gsl_rng *rng, const qel_input &input) {
  const compton_profiles &cp = photon.element_tables(input).compton_profiles;
  double scattered = 0.0;
  const auto next = [rng] { return uniform(rng); };
  while (scattered == 0.0) scattered = draw_total_profile(cp, photon.energy, h, next);
  photon.energy = scattered;
  photon.energy_changed = false;
  set_attenuation(photon, input.composition);
}

bool angle_table_shape_fits(const qel_hdf5_z &element) {
  const long m = static_cast<long>(element.energies.size()), n = static_cast<long>(element.randomnumbers.size());
  for (const Array2D<double> *table : {&element.rayleightheta_icdf, &element.comptontheta_icdf})
    if (table->extent(0) != m || table->extent(1) != n || m < 2 || n < 2) return false;
  return true;
}

}  // namespace

void fixed_energy_angles::prepare(const qel_input &input, double energy) {
  energy_ = energy;
  used_ = 0;
  for (int l = 1; l <= input.composition.n_layers; ++l) {
    const qel_layer &layer = input.composition.layers(l);
    for (int k = 1; k <= layer.n_elements; ++k) {
      const qel_hdf5_z *element = layer.qel_hdf5_z_local(k).ptr;
      if (element == nullptr || find(*element) != nullptr) continue;
      // Off the tables, or tables of the wrong shape: the whole-table
      // lookup reports it.
      const int p = findpos_near_uniform(element->energies, energy);
      if (p < 1 || !angle_table_shape_fits(*element)) continue;
      if (used_ == elements_.size()) elements_.emplace_back();
      rows &r = elements_[used_];
      r.element = element;
      fill_row(element->rayleightheta_icdf, element->energies, p, energy, r.rayleigh);
      fill_row(element->comptontheta_icdf, element->energies, p, energy, r.compton);
      ++used_;
    }
  }
}

void fixed_energy_angles::fill_row(const Array2D<double> &table, std::span<const double> energies, int p, double energy,
                                   std::vector<double> &row) {
  const long n = table.extent(1);
  row.resize(static_cast<std::size_t>(n));
  const double *v = table.data();
  const long m = table.extent(0);
  for (long r = 0; r < n; ++r)
    row[static_cast<std::size_t>(r)] =
        interpolate_simple({energies[p - 1], v[(p - 1) + m * r]}, {energies[p], v[p + m * r]}, energy);
}

const fixed_energy_angles::rows *fixed_energy_angles::find(const qel_hdf5_z &element) const {
  for (std::size_t k = 0; k < used_; ++k)
    if (elements_[k].element == &element) return &elements_[k];
  return nullptr;
}

fixed_energy_angles_scope::fixed_energy_angles_scope(const fixed_energy_angles *angles) : previous_(current_angles) {
  current_angles = angles;
}

fixed_energy_angles_scope::~fixed_energy_angles_scope() { current_angles = previous_; }

int qel_simulate_photon_rayleigh(qel_photon &photon, const run_context &run, gsl_rng *rng) {
  const qel_hdf5 &tables = run.tables;
  const qel_hdf5_z &element = photon.element_tables(run.input);
  const double theta = polar_angle(element, scattering_kind::rayleigh, photon.energy, uniform(rng));
  const auto [cos_theta, sin_theta] = polar_cos_sin(theta);
  const double sin2 = sin_theta * sin_theta;
  const located_cell azimuth = scattering_azimuth(tables, sin2 / (4.0 - 2.0 * sin2), uniform(rng));
  const direction_frame frame = frame_of(photon.dirv);
  const auto cos_sin_phi_0 = electric_vector_azimuth_cos_sin(photon.elecv, frame);
  const double phi_s = azimuth.value();
  photon.dirv = scattered_direction(frame, cos_sin_phi_0, cos_theta, sin_theta, std::cos(phi_s), std::sin(phi_s));
  qel_update_photon_elecv(photon);
  record_scattering(photon, rayleigh_interaction);
  return 1;
}

int qel_simulate_photon_compton(qel_photon &photon, const run_context &run, gsl_rng *rng) {
  const qel_input &input = run.input;
  const qel_hdf5 &tables = run.tables;
  const qel_hdf5_z &element = photon.element_tables(input);
  const double theta = polar_angle(element, scattering_kind::compton, photon.energy, uniform(rng));
  const auto [cos_theta, sin_theta] = polar_cos_sin(theta);
  const double sin2 = sin_theta * sin_theta;
  const double K = 1.0 + photon.energy * (1.0 - cos_theta) / electron_rest_energy_kev_double;
  const located_cell azimuth = scattering_azimuth(tables, 0.5 * sin2 / (K + 1.0 / K - sin2), uniform(rng));
  const direction_frame frame = frame_of(photon.dirv);
  const auto cos_sin_phi_0 = electric_vector_azimuth_cos_sin(photon.elecv, frame);

  if (run.advanced_compton(photon)) {
    int shell = -1;
    qel_update_photon_energy_compton(photon, theta, rng, input, shell);
    if (!run.forced_detection()) qel_simulate_photon_cascade_radiative(photon, shell, rng, run);
  } else {
    update_energy_total_profile(photon, half_angle_sine(cos_theta), rng, input);
  }
  if (photon.energy == 0.0) return 1;

  const double phi_s = azimuth.value();
  const double cos_phi_s = std::cos(phi_s), sin_phi_s = std::sin(phi_s);
  photon.dirv = scattered_direction(frame, cos_sin_phi_0, cos_theta, sin_theta, cos_phi_s, sin_phi_s);
  qel_update_photon_elecv(photon);

  // Compton scattering also turns the plane of polarisation.
  const double A = 2.0 * (sin_phi_s * sin_phi_s + cos_theta * cos_theta * cos_phi_s * cos_phi_s);
  const double k = 1.0 / (1.0 + photon.energy * (1.0 - cos_theta) / electron_rest_energy_kev_single);
  const double keep = 0.5 * (1.0 + A / (1.0 / k + k - 2.0 + A));
  if (uniform(rng) > keep) photon.elecv = cross_product(photon.dirv, photon.elecv);

  record_scattering(photon, compton_interaction);
  return 1;
}

compton_scattering_for_exit::compton_scattering_for_exit(const qel_hdf5 &tables, const qel_hdf5_z &element,
                                                         const fixed_energy_angles::rows *angles, double energy,
                                                         mt19937_block &uniform)
    : tables_(tables) {
  const double theta = polar_angle_from(angles, element, scattering_kind::compton, energy, uniform());
  const auto [cos_theta, sin_theta] = polar_cos_sin(theta);
  cos_theta_ = cos_theta;
  sin_theta_ = sin_theta;
  const double sin2 = sin_theta * sin_theta;
  const double K = 1.0 + energy * (1.0 - cos_theta) / electron_rest_energy_kev_double;
  azimuth_x_ = 0.5 * sin2 / (K + 1.0 / K - sin2);
  azimuth_u_ = uniform();
  // Its cell is asked of memory now, and read only in direction().
  azimuth_cell_ = scattering_azimuth(tables, azimuth_x_, azimuth_u_).positions();
  const double h = half_angle_sine(cos_theta);
  while (energy_ == 0.0) energy_ = draw_total_profile(element.compton_profiles, energy, h, uniform);
}

vec3 compton_scattering_for_exit::direction(const vec3 &dirv, const vec3 &elecv, mt19937_block &uniform) const {
  const direction_frame frame = frame_of(dirv);
  const auto cos_sin_phi_0 = electric_vector_azimuth_cos_sin(elecv, frame);
  int pos_1 = azimuth_cell_[0], pos_2 = azimuth_cell_[1];
  const double phi_s = bilinear_interpolation(tables_.phi_icdf, tables_.thetas, tables_.randomnumbers, azimuth_x_,
                                              azimuth_u_, pos_1, pos_2);
  const double cos_phi_s = std::cos(phi_s), sin_phi_s = std::sin(phi_s);
  // The deviate that decides the turn of the polarisation plane: the
  // electric vector is not asked for again, but the deviates after it
  // stay those of the full scattering.
  (void)uniform();
  return scattered_direction(frame, cos_sin_phi_0, cos_theta_, sin_theta_, cos_phi_s, sin_phi_s);
}

double compton_energy_draw_half_angle(const compton_profiles &cp, double energy, double sin_half_theta, gsl_rng *rng) {
  const auto next = [rng] { return uniform(rng); };
  return draw_total_profile(cp, energy, sin_half_theta, next);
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
  update_energy_total_profile(photon, std::sin(theta_i / 2.0), rng, input);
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
  if (photon.energy != 0.0) set_attenuation(photon, input.composition);
}

}  // namespace qelvox_main
