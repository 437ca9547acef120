/*
 * Computes Rayleigh and Compton differential cross sections of an element for a given energy,
 * scattering angle and azimuth. Each is split into a factor that depends only on x = E sin(theta /
 * 2) and a polarisation term in closed form, so the constructor tabulates just the factors, per
 * element, on a logarithmic grid. A request finds its cell in that grid, interpolates and
 * multiplies by the term for its own angles. Where an element has no table or x lies outside it,
 * the library is called directly.
 */
#include "engine/forced_detection/detector_scattering_tables.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "qel_pht.h"

namespace qelvox_varred {

namespace {

// Points per decade of x: the factors are smooth (the library interpolates
// its form factors and scattering functions by splines), but bend most
// at large momentum transfer; this many keep log-log interpolation within
// about 3e-5 of the library there, as the tests check against 1e-4.
constexpr int points_per_decade = 800;

double thomson_polarisation(double cos_theta, double cos_phi) {
  return 1.0 - (1.0 - cos_theta * cos_theta) * cos_phi * cos_phi;
}

// k0_k is the ratio of incoming to scattered energy: with E equal to the rest energy and cos_theta
// = -1 it is 3, and the result is 0.5 / 9 * (1/3 + 3), about 0.185.
double klein_nishina_polarisation(double E, double cos_theta, double cos_phi) {
  const double k0_k = 1.0 + (1.0 - cos_theta) * E / detector_scattering_tables::electron_rest_energy_keV;
  const double k_k0 = 1.0 / k0_k;
  return 0.5 * k_k0 * k_k0 * (k_k0 + k0_k - 2.0 * (1.0 - cos_theta * cos_theta) * cos_phi * cos_phi);
}

// x = E sin(theta / 2), from the cosine.
double momentum_variable(double E, double cos_theta) { return E * std::sqrt(std::max(0.0, 0.5 * (1.0 - cos_theta))); }

}  // namespace

detector_scattering_tables::detector_scattering_tables(std::span<const int> Zs, double highest_energy)
    : log_lowest_(std::log(lowest_x)),
      log_highest_(std::log(std::max(highest_energy, 2.0 * lowest_x))),
      log_step_(std::numbers::ln10 / points_per_decade) {
  // A range of one decade takes 800 steps and so 801 points. Rounding up can put the last point
  // beyond the range; it is then clamped to log_highest_, which shortens the last interval.
  const int n = static_cast<int>(std::ceil((log_highest_ - log_lowest_) / log_step_)) + 1;
  for (int Z : Zs) {
    if (Z < 1 || Z > qelvox_aux::max_atomic_number || index_[Z] != 0) continue;
    element_table table;
    bool usable = true;
    for (int k = 0; k < n && usable; ++k) {
      const double log_x = std::min(log_lowest_ + k * log_step_, log_highest_);
      const double x = std::exp(log_x);
      // Backward scattering: sin(theta / 2) is 1, so x is the energy; the
      // azimuth's cosine there is irrelevant (sin theta is 0).
      const double rayleigh = pht::DCSP_Rayl(Z, x, std::numbers::pi, 0.0) / thomson_polarisation(-1.0, 1.0);
      const double compton = pht::DCSP_Compt(Z, x, std::numbers::pi, 0.0) / klein_nishina_polarisation(x, -1.0, 1.0);
      if (!(rayleigh > 0.0 && compton > 0.0)) {
        // The library has no form factor or scattering function for the
        // smallest momentum transfers: the table starts above them.
        usable = table.log_x.empty();
        // The point is dropped. Gaps are accepted only before the first stored point; a later one
        // ends the loop and rejects the element, since position() relies on even spacing.
        continue;
      }
      table.log_x.push_back(log_x);
      table.log_rayleigh.push_back(std::log(rayleigh));
      table.log_compton.push_back(std::log(compton));
    }
    if (!usable || table.log_x.size() < 2) continue;
    elements_.push_back(std::move(table));
    // One-based, so that 0 can mean no table; the test at the top of the loop uses this to skip a
    // repeated Z.
    index_[Z] = static_cast<int>(elements_.size());
  }
}

bool detector_scattering_tables::tabulated(int Z) const {
  return Z >= 1 && Z <= qelvox_aux::max_atomic_number && index_[Z] != 0;
}

detector_scattering_tables::momentum_transfer detector_scattering_tables::momentum_of(double E, double cos_theta) {
  momentum_transfer m;
  m.x = momentum_variable(E, cos_theta);
  if (m.x > 0.0) m.log_x = std::log(m.x);
  return m;
}

bool detector_scattering_tables::position(int Z, double x, cell &at) const {
  if (!tabulated(Z) || !(x > 0.0)) return false;
  return position(Z, momentum_transfer{x, std::log(x)}, at);
}

// The cell keeps a pointer into elements_, so it must not outlive this object.
bool detector_scattering_tables::position(int Z, const momentum_transfer &m, cell &at) const {
  if (!tabulated(Z) || !(m.x > 0.0)) return false;
  const element_table &table = elements_[static_cast<std::size_t>(index_[Z] - 1)];
  const double log_x = m.log_x;
  if (!(log_x >= table.log_x.front() && log_x <= log_highest_)) return false;
  const std::size_t last = table.log_x.size() - 1;
  at.table = &table;
  // The limit last - 1 keeps i + 1 inside the table when log_x is its last point. Taking t from
  // the two stored points also suits a shortened last interval.
  at.i = std::min(static_cast<std::size_t>(std::max((log_x - table.log_x.front()) / log_step_, 0.0)), last - 1);
  at.t = (log_x - table.log_x[at.i]) / (table.log_x[at.i + 1] - table.log_x[at.i]);
  return true;
}

double detector_scattering_tables::cell::factor(int kind) const {
  const std::vector<double> &values = kind == 0 ? table->log_rayleigh : table->log_compton;
  // Interpolating between logarithms means that halfway between 4 and 9 the result is 6, not 6.5.
  return std::exp(values[i] + t * (values[i + 1] - values[i]));
}

double detector_scattering_tables::factor(int Z, double x, int kind) const {
  cell at;
  // -1 marks a missing value; exp never returns a negative number, so callers can test f >= 0.
  return position(Z, x, at) ? at.factor(kind) : -1.0;
}

void detector_scattering_tables::both(int Z, double E, double cos_theta, double cos_phi, double &rayleigh_dcs,
                                      double &compton_dcs) const {
  both(Z, momentum_of(E, cos_theta), E, cos_theta, cos_phi, rayleigh_dcs, compton_dcs);
}

// One cell serves both factors, and m does not depend on Z, so a caller with several elements can
// compute it once.
void detector_scattering_tables::both(int Z, const momentum_transfer &m, double E, double cos_theta, double cos_phi,
                                      double &rayleigh_dcs, double &compton_dcs) const {
  cell at;
  if (!position(Z, m, at)) {
    rayleigh_dcs = rayleigh(Z, E, cos_theta, cos_phi);
    compton_dcs = compton(Z, E, cos_theta, cos_phi);
    return;
  }
  rayleigh_dcs = at.factor(0) * thomson_polarisation(cos_theta, cos_phi);
  compton_dcs = at.factor(1) * klein_nishina_polarisation(E, cos_theta, cos_phi);
}

double detector_scattering_tables::rayleigh(int Z, double E, double cos_theta, double cos_phi) const {
  const double f = factor(Z, momentum_variable(E, cos_theta), 0);
  return f >= 0.0 ? f * thomson_polarisation(cos_theta, cos_phi)
                  : pht::DCSP_Rayl(Z, E, std::acos(cos_theta), std::acos(cos_phi));
}

double detector_scattering_tables::compton(int Z, double E, double cos_theta, double cos_phi) const {
  const double f = factor(Z, momentum_variable(E, cos_theta), 1);
  return f >= 0.0 ? f * klein_nishina_polarisation(E, cos_theta, cos_phi)
                  : pht::DCSP_Compt(Z, E, std::acos(cos_theta), std::acos(cos_phi));
}

}  // namespace qelvox_varred
