// The polarised differential cross sections of Rayleigh and Compton
// scattering towards the detector, as forced detection asks for them at
// every site and element, without the atomic-data library's form-factor
// and scattering-function interpolation each time.
//
// The library's values factor into a function of the momentum transfer,
// that is of x = E sin(theta / 2) (keV), times an analytic polarisation
// factor:
//   DCSP_Rayl(Z, E, theta, phi)  = R(x) (1 - sin^2 theta cos^2 phi)             (Thomson)
//   DCSP_Compt(Z, E, theta, phi) = C(x) k^2 (k + 1/k - 2 sin^2 theta cos^2 phi) / 2  (Klein-Nishina)
// with k = 1 / (1 + (1 - cos theta) E / m_e c^2). R (N_A / A r_e^2 F^2) and C
// (N_A / A r_e^2 S) are tabulated per element from the library itself, at
// theta = pi where x = E, on an even grid in log x with log-log
// interpolation. Below the table (x under 1e-3 keV, or where the library
// has no form factor, nearly forward scattering) and beyond it the
// library answers.
#pragma once

#include <array>
#include <span>
#include <vector>

#include "physics_db/tables.h"
#include "qel_export.h"

namespace qelvox_varred {

class detector_scattering_tables {
 public:
  static constexpr double lowest_x = 1e-3;  // keV
  // Electron rest energy in keV, as the library's Klein-Nishina formula takes it.
  static constexpr double electron_rest_energy_keV = 510.998928;

  // For the elements Zs (1..94), x up to highest_energy keV.
  QEL_API detector_scattering_tables(std::span<const int> Zs, double highest_energy);

  // The two cross sections (cm2/g/sr) of element Z for a photon of E keV
  // scattered by theta, with cos_theta = cos(theta) and cos_phi the
  // cosine of the azimuth from the electric vector (the angles themselves
  // are needed only where the library answers).
  QEL_API double rayleigh(int Z, double E, double cos_theta, double cos_phi) const;
  QEL_API double compton(int Z, double E, double cos_theta, double cos_phi) const;
  // Both at once: they share the table's position at the momentum
  // transfer.
  QEL_API void both(int Z, double E, double cos_theta, double cos_phi, double &rayleigh_dcs, double &compton_dcs) const;
  // The momentum-transfer variable x = E sin(theta / 2) (keV) and its
  // logarithm, the same for every element of a site: made once there.
  struct momentum_transfer {
    double x = 0.0;
    double log_x = 0.0;  // 0 when x is not positive
  };
  QEL_API static momentum_transfer momentum_of(double E, double cos_theta);
  // As both() above, at m = momentum_of(E, cos_theta).
  QEL_API void both(int Z, const momentum_transfer &m, double E, double cos_theta, double cos_phi, double &rayleigh_dcs,
                    double &compton_dcs) const;
  // Whether element Z has a table (else the library answers every time).
  QEL_API bool tabulated(int Z) const;

 private:
  struct element_table {
    std::vector<double> log_x;
    std::vector<double> log_rayleigh;
    std::vector<double> log_compton;
  };
  // Where x lies in element Z's table; false outside it.
  struct cell {
    const element_table *table = nullptr;
    std::size_t i = 0;  // the cell's lower point
    double t = 0.0;     // position in the cell, 0..1 in log x
    double factor(int kind) const;
  };
  bool position(int Z, double x, cell &at) const;
  bool position(int Z, const momentum_transfer &m, cell &at) const;
  // The factor of x of one kind (0 Rayleigh, 1 Compton), or a negative
  // number outside the table.
  double factor(int Z, double x, int kind) const;

  double log_lowest_ = 0.0;
  double log_highest_ = 0.0;
  double log_step_ = 0.0;
  std::array<int, qelvox_aux::max_atomic_number + 1> index_{};  // 0: no table, else position + 1
  std::vector<element_table> elements_;
};

}  // namespace qelvox_varred
