// Forced detection's tabulated Rayleigh and Compton cross sections towards
// the detector against the atomic-data library's, at random energies,
// angles and azimuths, near forward and backward scattering, and beyond
// the table.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "engine/forced_detection/detector_scattering_tables.h"
#include "qel_pht.h"

namespace {

using qelvox_varred::detector_scattering_tables;

constexpr double tolerance = 1e-4;
constexpr double highest_energy = 100.0;
const std::vector<int> elements{1, 6, 14, 26, 29, 47, 79, 82, 92};

void expect_agreement(const detector_scattering_tables &tables, int Z, double E, double theta_asked, double phi_asked) {
  // The tables see a direction only by its cosines: the library is asked
  // at the angles those cosines stand for (nearly forward, acos(cos(theta))
  // differs from theta by far more than the tolerance).
  const double cos_theta = std::cos(theta_asked), cos_phi = std::cos(phi_asked);
  const double theta = std::acos(cos_theta), phi = std::acos(cos_phi);
  const double rayleigh = pht::DCSP_Rayl(Z, E, theta, phi);
  const double compton = pht::DCSP_Compt(Z, E, theta, phi);
  const double got_rayleigh = tables.rayleigh(Z, E, cos_theta, cos_phi);
  const double got_compton = tables.compton(Z, E, cos_theta, cos_phi);
  // Both at once, as forced detection asks, give the same values.
  double both_rayleigh = -1.0, both_compton = -1.0;
  tables.both(Z, E, cos_theta, cos_phi, both_rayleigh, both_compton);
  EXPECT_EQ(both_rayleigh, got_rayleigh) << Z << " " << E << " " << theta;
  EXPECT_EQ(both_compton, got_compton) << Z << " " << E << " " << theta;
  // The library's zeros (no Compton scattering exactly forward, no form
  // factor for the smallest momentum transfers) are zeros here too.
  auto expect_near = [&](const char *kind, double got, double expected) {
    if (expected == 0.0)
      EXPECT_EQ(got, 0.0) << kind << " Z " << Z << " E " << E << " theta " << theta;
    else
      EXPECT_LE(std::fabs(got / expected - 1.0), tolerance) << kind << " Z " << Z << " E " << E << " theta " << theta
                                                            << " phi " << phi << ": " << got << " vs " << expected;
  };
  expect_near("Rayleigh", got_rayleigh, rayleigh);
  expect_near("Compton", got_compton, compton);
}

TEST(DetectorScatteringTables, AgreeWithTheLibraryAtRandomEnergiesAndAngles) {
  pht::SetErrorMessages(0);
  const detector_scattering_tables tables(elements, highest_energy);
  for (int Z : elements) EXPECT_TRUE(tables.tabulated(Z)) << Z;
  EXPECT_FALSE(tables.tabulated(30));
  std::mt19937 generator(271226);
  std::uniform_real_distribution<double> log_energy(std::log(1.0), std::log(highest_energy));
  std::uniform_real_distribution<double> cosine(-1.0, 1.0), azimuth(0.0, 2.0 * std::numbers::pi);
  for (int Z : elements)
    for (int n = 0; n < 400; ++n)
      expect_agreement(tables, Z, std::exp(log_energy(generator)), std::acos(cosine(generator)), azimuth(generator));
  // Nearly forward (below the table, the library answers), exactly
  // forward, backward, and an energy beyond the table.
  for (int Z : elements)
    for (double theta : {0.0, 1e-7, 1e-4, 1e-2, std::numbers::pi / 2.0, std::numbers::pi - 1e-6, std::numbers::pi})
      for (double E : {1.0, 17.4, highest_energy, 150.0}) expect_agreement(tables, Z, E, theta, 0.7);
}

}  // namespace
