// The Ebel model of an X-ray tube spectrum (H. Ebel, X-Ray Spectrom. 28
// (1999) 255-266): the bremsstrahlung continuum and the anode's K and L
// lines, with the anode's self-absorption along the mean depth of X-ray
// generation, for reflection and transmission tubes.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "engine/source/tube_spectrum.h"
#include "engine/transport/line_slots.h"
#include "qel_pht.h"
#include "qel_tube.h"

namespace qelvox_ebel {

// Constants of the model, several of them single-precision values.
const double deg2rad = static_cast<float>(M_PI / 180.0);
const double const1 = 1.35e9f;     // continuum, photons/(s sr mA keV) per unit Z
const double const2_k = 5e13f;     // K lines
const double const2_l1 = 7.1e12f;  // L1 lines
const double const2_l2 = 2.7e13f;  // L2 lines
const double const2_l3 = 4.94e13f; // L3 lines
const double zk_bk = 2 * 0.35f;    // K-shell stopping-power factor zk bk
const double zl_bl = 8 * 0.25;     // L-shell factor zl bl

// The L-shell yields: the rows the model fixes as given, the others the
// atomic-data library's L3-subshell yields (see the generating script).
const double omegal[100] = {
#include "engine/source/tube_omegal.inc"
};

double fcorr(int *z) {
  const double Z = *z;
  return *z >= 80 ? 1.0 : 0.03781 * Z - 0.4814 - 0.0002413 * Z * Z;
}

}  // namespace qelvox_ebel

namespace {

using namespace qelvox_ebel;

// Shells of the atomic-data library; the tube's lines are those the
// transport emits for vacancies in K and L1..L3.
enum Shell { K = 0, L1 = 1, L2 = 2, L3 = 3 };

// What the anode and the tube's angles give every point and line.
struct Anode {
  int Z;
  double E0;             // tube voltage, kV
  double J;              // mean ionisation energy, keV
  double rhozmax;        // g/cm2
  double p, q;           // of the mean depth of generation
  double x;              // exponent of the continuum
  double sin_electron;   // sin of the electron incidence angle
  double sin_xray;       // sin of the X-ray take-off angle
  bool transmission;
  double rho_d;          // anode mass thickness, g/cm2 (transmission)

  Anode(const qel_layer &anode, double voltage, double angle_electron, double angle_xray, bool transmission_tube)
      : Z(anode.Z[0]), E0(voltage), transmission(transmission_tube), rho_d(anode.density * anode.thickness) {
    const double z = Z;
    const double ln_z = std::log(z);
    const double m = 0.1382 - 0.9211 / std::sqrt(z);
    const double eta = std::pow(E0, m) *
                       (0.1904 - 0.2236 * ln_z + 0.1292 * ln_z * ln_z - 0.0149 * ln_z * ln_z * ln_z);
    J = 0.0135 * z;
    rhozmax = (pht::AtomicWeight(Z) / z) * (7.87e-6 * std::sqrt(J) * std::pow(E0, 1.5) + 7.35e-7f * E0 * E0);
    p = 0.49269 - 1.0987 * eta + 0.78557 * eta * eta;
    q = 0.70256 - 1.09865 * eta + 1.0046 * eta * eta;
    x = 1.109 - 0.00435 * z + 0.00175 * E0;
    sin_electron = std::sin(angle_electron * deg2rad);
    sin_xray = std::sin(angle_xray * deg2rad);
  }

  // Mean depth of X-ray generation at overvoltage U0, g/cm2.
  double mean_depth(double U0) const {
    const double ln_u0 = std::log(U0);
    return rhozmax * p * ln_u0 / (q + ln_u0);
  }

  // The fraction that leaves the anode towards the window of what is made
  // at overvoltage U0 and absorbed with mu (cm2/g); 0 where the depth
  // gives no absorption path.
  double self_absorption(double U0, double mu) const {
    const double depth = mean_depth(U0);
    const double tau = 2.0 * mu * depth * sin_electron / sin_xray;
    if (!(tau > 0.0)) return 0.0;
    if (!transmission) return (1.0 - std::exp(-tau)) / tau;
    return (std::exp(-mu * (rho_d - 2.0 * depth) / sin_xray) - std::exp(-mu * rho_d / sin_xray)) / tau;
  }
};

// 1 keV, then steps of delta up to the last one below E0, then E0 itself.
// Whether E0 is a grid point is decided on (E0 - 1)/delta, so that E0 is
// never written twice.
std::vector<double> continuum_grid(double E0, double delta) {
  const double steps = (E0 - 1.0) / delta;
  const double nearest = std::round(steps);
  const bool whole = std::fabs(steps - nearest) <= 1e-9 * std::max(1.0, steps);
  const long n = whole ? static_cast<long>(nearest) + 1 : static_cast<long>(std::floor(steps)) + 2;
  std::vector<double> grid;
  grid.reserve(static_cast<std::size_t>(n));
  for (long k = 0; k < n - 1; k++) grid.push_back(1.0 + static_cast<double>(k) * delta);
  grid.push_back(E0);
  return grid;
}

std::vector<qel_energy_continuous> continuum(const Anode &a, double delta, const qel_layer *window,
                                             const qel_layer *filter, double scale) {
  std::vector<qel_energy_continuous> points;
  const std::vector<double> grid = continuum_grid(a.E0, delta);
  for (std::size_t k = 0; k < grid.size(); k++) {
    const double energy = grid[k];
    // Each point stands for the interval up to the next one; the one
    // before the voltage may be shorter than delta, and with the full
    // width its midpoint would lie above the voltage, leaving two zero
    // points in a row at the end, which no excitation may have.
    const double width = k + 1 < grid.size() ? std::min(delta, grid[k + 1] - energy) : delta;
    const double mid = energy + width / 2.0;
    const double U0 = a.E0 / mid;
    double N = 0.0;
    // No bremsstrahlung above the voltage: the last point, whose interval
    // midpoint lies above E0, stays 0.
    if (U0 > 1.0) {
      const double f = a.self_absorption(U0, pht::CS_Total(a.Z, mid));
      N = const1 * a.Z * std::pow(U0 - 1.0, a.x) * f;
    }
    N *= qelvox_tube::layer_transmission(window, mid) * qelvox_tube::layer_transmission(filter, energy);
    points.push_back(qelvox_tube::continuum_entry(energy, N * scale));
  }
  return points;
}

double line_intensity(const Anode &a, int line, Shell shell, double edge, double energy) {
  const double U0 = a.E0 / edge;
  const double ln_u0 = std::log(U0);
  const double sqrt_u0 = std::sqrt(U0);
  const double stopping = U0 * ln_u0 + 1.0 - U0;
  const double A = (2.0 * (1.0 - sqrt_u0) + sqrt_u0 * ln_u0) / stopping;
  const double zb = shell == K ? zk_bk : zl_bl;
  const double one_over_s = (zb / a.Z) * stopping * (1.0 + 16.05 * std::sqrt(a.J / edge) * A);
  const double R = 1.0 - 0.0081517 * a.Z + 3.613e-5f * a.Z * a.Z + 0.009583 * a.Z * std::exp(-U0) + 0.001141 * a.E0;
  const double f = a.self_absorption(U0, pht::CS_Total(a.Z, energy));
  int z = a.Z;
  double constant = 0.0, yield = omegal[a.Z - 1];
  switch (shell) {
    case K:
      constant = const2_k;
      yield = pht::FluorYield(a.Z, K);
      break;
    case L1:
      constant = const2_l1 * fcorr(&z);
      break;
    case L2:
      constant = const2_l2 * fcorr(&z);
      break;
    case L3:
      constant = const2_l3;
      break;
  }
  return constant * f * one_over_s * R * pht::RadRate(a.Z, -line) * yield;
}

// The anode's lines whose shell's edge lies below the voltage: at the
// voltage itself the stopping-power factor is 0/0.
std::vector<qel_energy_discrete> lines(const Anode &a, const qel_layer *window, const qel_layer *filter,
                                       double scale) {
  std::vector<qel_energy_discrete> kept;
  for (const Shell shell : {K, L1, L2, L3}) {
    const qelvox_main::slot_range range = qelvox_main::transport_shell_lines[shell];
    const double edge = pht::EdgeEnergy(a.Z, shell);
    if (!(edge > 0.0) || !(edge < a.E0)) continue;
    for (int line = range.first; line <= range.last; line++) {
      const double energy = pht::LineEnergy(a.Z, -line);
      if (!(pht::RadRate(a.Z, -line) > 0.0) || !(energy > 1.0)) continue;
      double N = line_intensity(a, line, shell, edge, energy);
      N *= qelvox_tube::layer_transmission(window, energy) * qelvox_tube::layer_transmission(filter, energy);
      kept.push_back(qelvox_tube::line_entry(energy, N * scale));
    }
  }
  return kept;
}

bool usable_anode(const qel_layer *anode) {
  return anode != nullptr && anode->n_elements >= 1 && anode->Z != nullptr && anode->Z[0] >= 1 &&
         anode->Z[0] <= 99 && pht::AtomicWeight(anode->Z[0]) > 0.0;
}

}  // namespace

extern "C" int qel_tube_ebel(qel_layer *tube_anode, qel_layer *tube_window, qel_layer *tube_filter,
                             double tube_voltage, double tube_current, double tube_angle_electron,
                             double tube_angle_xray, double tube_delta_energy, double tube_solid_angle,
                             int tube_transmission, qel_excitation **ebel_excitation) {
  if (!(tube_voltage > 1.0)) {
    std::fprintf(stderr, "The tube voltage must be above 1 kV\n");
    return 0;
  }
  if (!(tube_delta_energy > 0.0)) {
    std::fprintf(stderr, "The interval width of the tube spectrum must be positive\n");
    return 0;
  }
  if (!usable_anode(tube_anode)) {
    std::fprintf(stderr, "The tube anode must be an element from H to Es\n");
    return 0;
  }
  if (ebel_excitation == nullptr) return 0;
  const Anode anode(*tube_anode, tube_voltage, tube_angle_electron, tube_angle_xray, tube_transmission != 0);
  const double scale = tube_solid_angle * tube_current;
  *ebel_excitation = qelvox_tube::new_excitation(lines(anode, tube_window, tube_filter, scale),
                                                 continuum(anode, tube_delta_energy, tube_window, tube_filter, scale));
  return 1;
}
