// Rayleigh and Compton scattering: angular distributions against the
// differential cross sections of the atomic-data library, for polarised
// and unpolarised photons; the Compton energy against the Compton
// formula; the shell-resolved Compton model's limits.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "common/numeric.h"
#include "common/random_stream.h"
#include "common/table_lookup.h"
#include "engine/engine_test_support.h"
#include "engine/transport/photon.h"
#include "engine/transport/scattering.h"
#include "qel_pht.h"

namespace {

using namespace engine_test;
using qelvox_aux::vec3;
using qelvox_main::qel_photon;

constexpr double electron_rest_energy = 510.99895;

struct single_element {
  explicit single_element(int Z) {
    input.set_sample({element_layer(Z, 1.0, 0.1)});
    engine = std::make_unique<engine_case>(input.get(), plain_options());
  }
  // An energy of the element's polar-angle grid, where the tables hold
  // their values without interpolation between energies.
  double grid_energy(int index) const { return engine->tables().qel_hdf5_zs(1).energies(index); }
  test_input input;
  std::unique_ptr<engine_case> engine;
};

struct angular_case {
  const char *what;
  int Z;
  bool compton;
  bool polarised;
  int grid_index;
};

// Scatters photons flying along z with the electric vector along x (or,
// unpolarised, along x and y in turn) and compares the directions with
// DCS sin(theta) (unpolarised, polar angle alone) or DCSP sin(theta)
// (polarised, polar angle and azimuth from the electric vector).
void check_angular_distribution(const angular_case &c) {
  SCOPED_TRACE(c.what);
  single_element element(c.Z);
  const double energy = element.grid_energy(c.grid_index);
  const int n = 60000;
  const int n_theta = c.polarised ? 12 : 36;
  const int n_phi = c.polarised ? 12 : 1;
  std::vector<double> observed(n_theta * n_phi, 0.0);
  auto rng = qelvox_main::make_mt19937(2024);
  qel_main_options options = plain_options();
  options.use_cascade_radiative = 0;
  options.use_cascade_auger = 0;
  const qelvox_main::run_context run{element.engine->input(), element.engine->tables(), options};
  for (int i = 0; i < n; ++i) {
    qel_photon photon = photon_in_sample(*element.engine, energy);
    photon.elecv = (c.polarised || i % 2 == 0) ? vec3{1.0, 0.0, 0.0} : vec3{0.0, 1.0, 0.0};
    const vec3 e0 = photon.elecv;
    if (c.compton)
      qelvox_main::qel_simulate_photon_compton(photon, run, rng.get());
    else
      qelvox_main::qel_simulate_photon_rayleigh(photon, run, rng.get());
    const double theta = std::acos(std::clamp(photon.dirv[2], -1.0, 1.0));
    // Azimuth from the old electric vector, around the old direction z.
    const vec3 e1 = qelvox_aux::cross_product({0.0, 0.0, 1.0}, e0);
    double phi = std::atan2(qelvox_aux::dot(photon.dirv, e1), qelvox_aux::dot(photon.dirv, e0));
    if (phi < 0) phi += 2.0 * M_PI;
    const int it = std::min(n_theta - 1, static_cast<int>(theta / M_PI * n_theta));
    const int ip = std::min(n_phi - 1, static_cast<int>(phi / (2.0 * M_PI) * n_phi));
    observed[it * n_phi + ip] += 1.0;
  }

  // Expected shares by midpoint integration inside each bin.
  std::vector<double> expected(observed.size(), 0.0);
  const int sub = 8;
  for (int it = 0; it < n_theta; ++it)
    for (int ip = 0; ip < n_phi; ++ip)
      for (int a = 0; a < sub; ++a)
        for (int b = 0; b < sub; ++b) {
          const double theta = (it + (a + 0.5) / sub) * M_PI / n_theta;
          const double phi = (ip + (b + 0.5) / sub) * 2.0 * M_PI / n_phi;
          double density;
          if (c.polarised)
            density = c.compton ? pht::DCSP_Compt(c.Z, energy, theta, phi) : pht::DCSP_Rayl(c.Z, energy, theta, phi);
          else
            density = c.compton ? pht::DCS_Compt(c.Z, energy, theta) : pht::DCS_Rayl(c.Z, energy, theta);
          expected[it * n_phi + ip] += density * std::sin(theta);
        }
  double total = 0.0;
  for (double e : expected) total += e;

  // Chi-square over the bins, those expecting fewer than 10 photons pooled.
  double chi2 = 0.0, pooled_o = 0.0, pooled_e = 0.0;
  int bins = 0;
  for (std::size_t i = 0; i < observed.size(); ++i) {
    const double e = expected[i] / total * n;
    if (e < 10.0) {
      pooled_o += observed[i];
      pooled_e += e;
      continue;
    }
    chi2 += std::pow(observed[i] - e, 2) / e;
    ++bins;
  }
  if (pooled_e >= 10.0) {
    chi2 += std::pow(pooled_o - pooled_e, 2) / pooled_e;
    ++bins;
  }
  const double q = chi_square_q(chi2, bins - 1);
  EXPECT_GT(q, 1e-4) << "chi2 " << chi2 << " over " << bins << " bins at " << energy << " keV";
}

TEST(ScatteringAngles, FollowTheDifferentialCrossSections) {
  const angular_case cases[] = {
      {"Rayleigh on copper, unpolarised", 29, false, false, 41},
      {"Rayleigh on copper, polarised", 29, false, true, 41},
      {"Rayleigh on lead, polarised", 82, false, true, 120},
      {"Compton on copper, unpolarised", 29, true, false, 41},
      {"Compton on carbon, polarised", 6, true, true, 120},
  };
  for (const auto &c : cases) check_angular_distribution(c);
}

// The median scattered wavelength at a fixed angle lies at the Compton
// line: the Doppler broadening by the electron momenta is symmetric.
TEST(ComptonEnergy, PeaksAtTheComptonFormula) {
  single_element carbon(6);
  const double energy = 60.0;
  const double theta = M_PI / 2.0;
  const double compton_wavelength = 1.0 / energy + (1.0 - std::cos(theta)) / electron_rest_energy;  // 1/keV
  for (bool shell_resolved : {false, true}) {
    SCOPED_TRACE(shell_resolved ? "shell-resolved profiles" : "total profile");
    auto rng = qelvox_main::make_mt19937(77);
    const int n = 40000;
    std::vector<double> wavelengths;
    wavelengths.reserve(n);
    for (int i = 0; i < n; ++i) {
      qel_photon photon = photon_in_sample(*carbon.engine, energy);
      if (shell_resolved) {
        int shell = -1;
        qelvox_main::qel_update_photon_energy_compton(photon, theta, rng.get(), carbon.engine->input(), shell);
        // The electron's binding energy is lost to the photon.
        ASSERT_LE(photon.energy, energy - pht::EdgeEnergy(6, shell) + 1e-9);
      } else {
        qelvox_main::qel_update_photon_energy_compton2(photon, theta, rng.get(), carbon.engine->input());
      }
      ASSERT_GT(photon.energy, 0.0);
      ASSERT_LE(photon.energy, energy);
      wavelengths.push_back(1.0 / photon.energy);
    }
    std::sort(wavelengths.begin(), wavelengths.end());
    const double median = wavelengths[n / 2];
    // Density at the median from the central 10 %, for the median's error.
    const double spread = wavelengths[n * 55 / 100] - wavelengths[n * 45 / 100];
    const double sigma = spread / 0.1 / (2.0 * std::sqrt(static_cast<double>(n)));
    // The models' own constants (hc, Compton wavelength) differ from
    // CODATA by about 1e-4 of the shift.
    const double allowance = 1e-4 * (compton_wavelength - 1.0 / energy);
    EXPECT_NEAR(median, compton_wavelength, 4.0 * sigma + allowance)
        << "median energy " << 1.0 / median << " keV, Compton " << 1.0 / compton_wavelength << " keV";
  }
}

// A shell bound more strongly than the photon's energy cannot lose an
// electron: lead's K shell (88 keV) takes no part at 20 keV.
TEST(ComptonEnergy, ShellsBoundBeyondThePhotonEnergyAreNeverIonised) {
  single_element lead(82);
  auto rng = qelvox_main::make_mt19937(5);
  int k_shell = 0, l_shells = 0;
  const int n = 20000;
  for (int i = 0; i < n; ++i) {
    qel_photon photon = photon_in_sample(*lead.engine, 20.0);
    const double theta = std::acos(1.0 - 2.0 * qelvox_main::uniform(rng.get()));
    int shell = -1;
    qelvox_main::qel_update_photon_energy_compton(photon, theta, rng.get(), lead.engine->input(), shell);
    if (shell == 0) ++k_shell;
    if (shell >= 1 && shell <= 3) ++l_shells;
  }
  EXPECT_EQ(k_shell, 0);
  EXPECT_GT(l_shells, 0);  // the L shells (13 to 16 keV) do take part
}

TEST(ComptonEnergy, DeviateOfZeroStaysInsideTheProfileTables) {
  single_element copper(29);
  for (double shell_deviate : {0.0, 0.5, 1.0 - 1e-16}) {
    auto rng = scripted_rng({shell_deviate, 0.0});
    qel_photon photon = photon_in_sample(*copper.engine, 30.0);
    int shell = -1;
    qelvox_main::qel_update_photon_energy_compton(photon, 1.0, rng.get(), copper.engine->input(), shell);
    EXPECT_GE(shell, 0);
    EXPECT_TRUE(std::isfinite(photon.energy));
  }
}

// The total profile's tail reaches momenta (100 atomic units) for which a
// backward scattering would leave no positive wavelength: such a draw is
// not an electron's and is drawn again, never a negative energy.
TEST(ComptonEnergy, TotalProfileNeverGivesANegativeEnergy) {
  single_element carbon(6);
  auto rng = scripted_rng({1.0 - 1e-12, 0.9});  // the profile's last point, positive sign
  qel_photon photon = photon_in_sample(*carbon.engine, 100.0);
  qelvox_main::qel_update_photon_energy_compton2(photon, M_PI, rng.get(), carbon.engine->input());
  EXPECT_GT(photon.energy, 0.0);
  EXPECT_LE(photon.energy, 100.0);
}

TEST(TableLookup, FastPositionsAgreeWithTheIntervalSearch) {
  single_element copper(29);
  const auto &element = copper.engine->tables().qel_hdf5_zs(1);
  const auto &profiles = element.compton_profiles;
  // The momentum grid's end and a deviate of 0 stay inside the table.
  const int n_points = static_cast<int>(profiles.qs.size());
  EXPECT_EQ(qelvox_main::uniform_grid_position(profiles.qs, 100.0), n_points - 1);
  EXPECT_EQ(qelvox_main::uniform_grid_position(profiles.profile_partial_cdf_inv, 0.5), n_points - 1);
  EXPECT_EQ(qelvox_main::uniform_grid_position(profiles.random_numbers, 0.0), 1);
  EXPECT_EQ(qelvox_main::uniform_grid_position(profiles.qs, 50.005), 5001);

  const std::span<const double> grids[] = {element.energies, element.randomnumbers, copper.engine->tables().thetas,
                                           element.interaction_probs.energies};
  for (const auto grid : grids) {
    std::vector<double> probes = {grid.front() - 1.0, grid.front(), grid.front() + 1e-11, grid.back(),
                                  grid.back() + 1e-9};
    for (std::size_t i = 0; i + 1 < grid.size(); i += 7) {
      probes.push_back(grid[i + 1]);
      probes.push_back(0.5 * (grid[i] + grid[i + 1]));
    }
    for (double x : probes) EXPECT_EQ(qelvox_main::findpos_near_uniform(grid, x), qelvox_aux::findpos(grid, x)) << x;
  }
}

TEST(Directions, TurnsAndElectricVectorsAreConsistent) {
  qel_photon photon;
  photon.dirv = {0.6, 0.0, 0.8};
  photon.theta = std::acos(0.8);
  photon.phi = 0.0;
  qelvox_main::qel_update_photon_dirv(photon, 0.0, 1.3);
  EXPECT_NEAR(photon.dirv[0], 0.6, 1e-12);
  EXPECT_NEAR(photon.dirv[2], 0.8, 1e-12);

  // The azimuth of the electric vector from the unit vector of increasing theta.
  const vec3 e_theta{std::cos(photon.theta) * std::cos(photon.phi), std::cos(photon.theta) * std::sin(photon.phi),
                     -std::sin(photon.theta)};
  photon.elecv = e_theta;
  EXPECT_NEAR(qelvox_main::electric_vector_azimuth(photon), 0.0, 1e-7);
  photon.elecv = -e_theta;
  EXPECT_NEAR(qelvox_main::electric_vector_azimuth(photon), M_PI, 1e-7);
  photon.elecv = (1.0 + 1e-15) * e_theta;  // rounding beyond 1 is clamped
  EXPECT_FALSE(std::isnan(qelvox_main::electric_vector_azimuth(photon)));

  // An electric vector along the new direction leaves no projection: any
  // perpendicular unit vector will do.
  photon.elecv = photon.dirv;
  qelvox_main::qel_update_photon_elecv(photon);
  EXPECT_NEAR(qelvox_aux::norm(photon.elecv), 1.0, 1e-12);
  EXPECT_NEAR(qelvox_aux::dot(photon.elecv, photon.dirv), 0.0, 1e-12);
}

TEST(Rayleigh, KeepsEnergyAndAttenuation) {
  single_element copper(29);
  auto rng = qelvox_main::make_mt19937(9);
  qel_photon photon = photon_in_sample(*copper.engine, 17.5);
  const auto mus = photon.mus;
  qelvox_main::qel_simulate_photon_rayleigh(photon, {copper.engine->input(), copper.engine->tables(), plain_options()},
                                            rng.get());
  EXPECT_EQ(photon.energy, 17.5);
  EXPECT_FALSE(photon.energy_changed);
  EXPECT_EQ(photon.mus(1), mus(1));
  EXPECT_EQ(photon.history(1, 1), 1);
  EXPECT_EQ(photon.history(1, 2), 29);
  EXPECT_NEAR(qelvox_aux::dot(photon.elecv, photon.dirv), 0.0, 1e-12);
}

// The rows of the polar-angle tables prepared for one energy give the
// scatterings of the whole tables, photon for photon with the same draws:
// between grid energies, on one and on the grid's last. A photon of
// another energy is not served from them.
TEST(FixedEnergyAngles, RowsGiveTheScatteringsOfTheWholeTables) {
  single_element copper(29);
  const qelvox_main::run_context run{copper.engine->input(), copper.engine->tables(), plain_options()};
  const long last = copper.engine->tables().qel_hdf5_zs(1).energies.extent(0);
  struct Case {
    double prepared, photon;
  };
  const Case cases[] = {{17.5, 17.5},
                        {copper.grid_energy(10), copper.grid_energy(10)},
                        {copper.grid_energy(last), copper.grid_energy(last)},
                        {17.5, 25.0}};
  for (const Case &c : cases) {
    for (auto scatter : {qelvox_main::qel_simulate_photon_rayleigh, qelvox_main::qel_simulate_photon_compton}) {
      qelvox_main::fixed_energy_angles angles;
      angles.prepare(run.input, c.prepared);
      for (int seed = 1; seed <= 200; ++seed) {
        qel_photon whole = photon_in_sample(*copper.engine, c.photon);
        qel_photon from_rows = photon_in_sample(*copper.engine, c.photon);
        auto rng = qelvox_main::make_mt19937(seed);
        scatter(whole, run, rng.get());
        rng = qelvox_main::make_mt19937(seed);
        {
          const qelvox_main::fixed_energy_angles_scope scope(&angles);
          scatter(from_rows, run, rng.get());
        }
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(from_rows.dirv[k], whole.dirv[k], 1e-12) << c.prepared << " " << seed;
        EXPECT_NEAR(from_rows.energy, whole.energy, 1e-12 * c.photon);
      }
    }
  }
}

}  // namespace
