// The physics table computations against the atomic-data library's own
// values: distributions are re-integrated independently from the library's
// differential cross sections and profiles and compared with the
// probabilities the tables were built for.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <vector>

#include "physics_db/table_computations.h"
#include "qel_data.h"
#include "qel_main.h"
#include "qel_pht.h"

using namespace qelvox_data;

namespace {

// Simpson's rule with n (even) intervals.
double simpson(const std::function<double(double)> &f, double a, double b, int n = 20000) {
  // n must be even, or the 4 and 2 weights end on the wrong foot. With n = 2 on [0, 1], h is 0.5
  // and the result is (f(0) + 4 f(0.5) + f(1)) / 6. An empty interval gives 0, because h is 0.
  const double h = (b - a) / n;
  double sum = f(a) + f(b);
  for (int i = 1; i < n; ++i) sum += (i % 2 ? 4.0 : 2.0) * f(a + i * h);
  return sum * h / 3.0;
}

const SharedGrids &grids() {
  // Built on first use and then shared by the tests, which must therefore treat the grids as
  // read-only.
  static const SharedGrids shared{TableSizes{}};
  return shared;
}

TEST(SharedGrids, AsTheDatabaseStoresThem) {
  const SharedGrids &g = grids();
  ASSERT_EQ(g.energies.size(), 400u);
  // The end points are single-precision constants widened to double, so 0.1 appears as
  // 0.10000000149011612. The comparisons are exact, and the grid formula has to keep its order of
  // operations to reproduce the second energy bit for bit.
  EXPECT_EQ(g.energies.front(), 0.10000000149011612);
  EXPECT_EQ(g.energies[1], 0.10000000149011612 + 1 * 199.89999999850988 / 399);
  EXPECT_EQ(g.energies.back(), 200.0);
  EXPECT_EQ(g.rs.front(), 0.0);
  EXPECT_EQ(g.rs.back(), 1.0);
  // Index 10000 is the last of 10001 points, where the momentum reaches 100 and the partial
  // cumulative reaches one half.
  EXPECT_EQ(g.qs[10000], 100.0);
  EXPECT_EQ(g.profile_partial_cdf_inv[10000], 0.5);
  EXPECT_EQ(g.polar_angles.back(), 3.1415927410125732);
  EXPECT_EQ(two_pi_s, 6.2831854820251465);
}

// The table angle of entry j is the lower end of the fine-grid interval in
// which the normalised cumulative cross section reaches rs(j): the
// cumulative at the angle lies below rs(j), one fine step further above it
// (up to the integration error; an interval serves only one entry, so a
// narrow peak may push an entry one interval further).
TEST(ThetaTables, ReintegratedAngleDistributions) {
  const SharedGrids &g = grids();
  // The fine grid starts at angle 0, so its second point equals its spacing.
  const double step = g.polar_angles[1];
  std::vector<double> work, row(g.rs.size());
  for (Scattering kind : {Scattering::rayleigh, Scattering::compton}) {
    for (int Z : {6, 29, 82}) {
      // The lowest energy, one near 20.1 keV (0.1 + 40 * 0.501) and the highest, 200 keV, cover
      // both broad and sharply forward-peaked distributions.
      for (double E : {g.energies[0], g.energies[40], g.energies[399]}) {
        theta_icdf(Z, E, kind, g, work, row.data(), 1);
        // The factor sin(t) turns a cross section per solid angle into one per polar angle. The
        // constant 2 pi is left out because it cancels when dividing by the total.
        auto density = [&](double t) {
          return (kind == Scattering::rayleigh ? pht::DCS_Rayl(Z, E, t) : pht::DCS_Compt(Z, E, t)) * std::sin(t);
        };
        // Uses ten times the default number of intervals, because this range includes the narrow
        // forward peak and an error in the total would shift each ratio below.
        const double total = simpson(density, 0.0, pi_s, 200000);
        EXPECT_EQ(row.front(), 0.0);
        EXPECT_EQ(row.back(), pi_s);
        // Sampling from the table needs angles that do not decrease. The assertion stops at the
        // first break instead of reporting thousands of entries.
        for (std::size_t j = 1; j < row.size(); ++j) ASSERT_GE(row[j], row[j - 1]);
        for (std::size_t j : {100u, 700u, 1000u, 1500u, 1990u}) {
          const double below = simpson(density, 0.0, row[j]) / total;
          const double above = simpson(density, 0.0, row[j] + step) / total;
          // Subtracting one step's increase estimates the cumulative one interval before the table
          // angle, which allows for an entry pushed one interval on. With below = 0.5003 and above
          // = 0.5005 the value tested is 0.5001.
          EXPECT_LE(below - (above - below), g.rs[j] + 1e-6) << "Z " << Z << " E " << E << " j " << j;
          // One fine step past the table angle the cumulative must have reached the requested
          // value, otherwise the entry was placed too early.
          EXPECT_GE(above + 1e-6, g.rs[j]) << "Z " << Z << " E " << E << " j " << j;
          EXPECT_NEAR(below, g.rs[j], 2e-3) << "Z " << Z << " E " << E << " j " << j;
        }
      }
    }
  }
}

TEST(InteractionProbabilities, RatiosOfLibraryCrossSectionsOnAGridWithEdges) {
  for (int Z : {1, 8, 29, 82}) {
    const InteractionProbabilities ip = interaction_probabilities(Z, 20000);
    int edges = 0;
    for (int shell = 0; shell <= 8; ++shell) {
      const double edge = pht::EdgeEnergy(Z, shell);
      // Edges below the lowest tabulated energy get no extra points, and an energy of zero or less
      // means that the element has no such shell.
      if (edge < lowe || edge <= 0.0) continue;
      ++edges;
      // Each edge is bracketed by a point on either side, so interpolation does not smear the jump
      // in the cross section over a whole grid interval. The search needs exact equality, so the
      // points must be formed by the same arithmetic as in the table.
      for (double point : {edge - 1e-5, edge + 1e-5})
        EXPECT_TRUE(std::binary_search(ip.energies.begin(), ip.energies.end(), point)) << Z << " " << shell;
    }
    const std::size_t n = ip.energies.size();
    // The length depends on the element: with three edges in range it would be 20006. Code that
    // reads the tables must use the stored length, not the nominal 20000.
    ASSERT_EQ(n, 20000u + 2u * edges);
    EXPECT_TRUE(std::is_sorted(ip.energies.begin(), ip.energies.end()));
    for (std::size_t i = 0; i < n; i += 997) {
      const double E = ip.energies[i];
      const double total = pht::CS_Total_Kissel(Z, E);
      EXPECT_NEAR(ip.rayl_and_compt[i], pht::CS_Rayl(Z, E) / total, 1e-12);
      // The second column starts at n and is cumulative: Rayleigh plus Compton over the total. A
      // random number above it selects photoionisation, so the columns must not cross, as the next
      // loop checks for each energy.
      EXPECT_NEAR(ip.rayl_and_compt[n + i], (pht::CS_Rayl(Z, E) + pht::CS_Compt(Z, E)) / total, 1e-12);
    }
    for (std::size_t i = 0; i < n; ++i) ASSERT_GE(ip.rayl_and_compt[n + i], ip.rayl_and_compt[i]);
  }
  // Hydrogen has no edge at or above 0.1 keV... its K edge is 13.6 eV.
  EXPECT_EQ(interaction_probabilities(1, 20000).energies.size(), 20000u);
}

TEST(ComptonProfiles, ShellListStartsWithK) {
  EXPECT_EQ(compton_profile_shells(1), std::vector<int>{0});
  const std::vector<int> copper = compton_profile_shells(29);
  EXPECT_EQ(copper.front(), 0);
  // Starts at 1 because K is in the list unconditionally; each later shell has to hold electrons
  // in the library's configuration.
  for (std::size_t i = 1; i < copper.size(); ++i) EXPECT_GT(pht::ElectronConfig_Biggs(29, copper[i]), 0.0);
}

TEST(ComptonProfiles, TotalProfileReintegrated) {
  const SharedGrids &g = grids();
  std::vector<double> work, icdf(g.profile_random_numbers.size());
  const int Z = 6;
  total_profile_icdf(Z, g, work, icdf.data());
  // The ends are compared exactly, because they are assigned limits of the table and not results
  // of the integration.
  EXPECT_EQ(icdf.front(), 0.0);
  EXPECT_EQ(icdf.back(), maxpz);
  auto J = [Z](double p) { return pht::ComptonProfile(Z, p); };
  // Splitting 0 to 100 into 400000 intervals gives a step of 0.00025, fine enough for the steep
  // part of the profile near zero momentum.
  const double total = simpson(J, 0.0, maxpz, 400000);
  for (std::size_t j : {500u, 2500u, 5000u, 9000u, 9900u}) {
    // Simpson on [0, 3] then [3, p] keeps the steep core well resolved.
    const double p = icdf[j];
    const double upto = p <= 3.0 ? simpson(J, 0.0, p) : simpson(J, 0.0, 3.0) + simpson(J, 3.0, p);
    // Integrating up to the tabulated momentum must give back the random number that the entry
    // belongs to, which tests the inversion without using the table's own cumulative.
    EXPECT_NEAR(upto / total, g.profile_random_numbers[j], 1e-5) << j;
  }
}

TEST(ComptonProfiles, PartialProfilesEndAtOneHalfAndInvertTheirCumulative) {
  const SharedGrids &g = grids();
  std::vector<double> work;
  const int Z = 29;
  for (int shell : {0, 8}) {
    const std::size_t n = g.qs.size();
    std::vector<double> cdf(n), inverse(n);
    // The call reports success through its result. The assertion keeps the checks below from
    // running on buffers that may not have been filled.
    ASSERT_TRUE(partial_profile(Z, shell, g, work, cdf.data(), inverse.data(), 1));
    // A profile is symmetric about zero momentum and just the positive half is tabulated, so its
    // cumulative runs from 0 to 0.5 and not to 1.
    EXPECT_EQ(cdf.back(), 0.5);
    EXPECT_EQ(cdf.front(), 0.0);
    auto Jp = [&](double p) { return pht::ComptonProfile_Partial(Z, shell, p); };
    const double total = simpson(Jp, 0.0, maxpz, 400000);
    auto half_cdf = [&](double q) {
      return 0.5 * (q <= 3.0 ? simpson(Jp, 0.0, q) : simpson(Jp, 0.0, 3.0) + simpson(Jp, 3.0, q)) / total;
    };
    // Checks the forward table: the stored value at a momentum against an independent integral up
    // to that momentum.
    for (std::size_t k : {10u, 100u, 300u, 2000u}) EXPECT_NEAR(cdf[k], half_cdf(g.qs[k]), 2e-5) << shell << " " << k;
    // Checks the inverse table from the other side: the independent integral up to the stored
    // momentum must return the probability of that entry.
    for (std::size_t j : {1000u, 5000u, 9000u, 9999u})
      EXPECT_NEAR(half_cdf(inverse[j]), g.profile_partial_cdf_inv[j], 2e-6) << shell << " " << j;
    EXPECT_TRUE(std::is_sorted(inverse.begin(), inverse.end()));
  }
}

// Multiplying by 0.5 / total leaves the last value a rounding below 0.5
// for many totals; the tables must end at exactly 0.5.
TEST(ComptonProfiles, ScalingEndsAtExactlyOneHalf) {
  // The fixed seed makes the totals repeat from run to run, so a failure can be reproduced.
  std::mt19937_64 generator(7);
  std::uniform_real_distribution<double> totals(0.1, 10.0);
  int naive_misses = 0;
  for (int i = 0; i < 2000; ++i) {
    const double total = totals(generator);
    // Counts the totals for which the plain product misses 0.5 by rounding. Without at least one
    // such case the exact comparison below would prove nothing about the scaling.
    if (total * (0.5 / total) != 0.5) ++naive_misses;
    double values[3] = {0.0, total / 3.0, total};
    scale_to_half(values, 3, 1);
    ASSERT_EQ(values[2], 0.5) << total;
    // A third of the total scales to about one sixth, so this catches scaling that forces other
    // entries to one half along with the last.
    ASSERT_LT(values[1], 0.5);
  }
  EXPECT_GT(naive_misses, 0);  // the case the scaling exists for does occur
}

TEST(FluorescenceYields, CorrectedForCosterKronig) {
  for (int Z : {29, 47, 82}) {
    const auto y = corrected_fluor_yields(Z);
    // Shells 0, 3 and 8 must be unchanged: K has no subshells, and L3 and M5 are the outermost
    // subshells of their groups, so their vacancies cannot move to a further one.
    EXPECT_EQ(y[0], pht::FluorYield(Z, 0));
    EXPECT_EQ(y[3], pht::FluorYield(Z, 3));
    EXPECT_EQ(y[8], pht::FluorYield(Z, 8));
    // An L2 vacancy can move to L3 before it is filled, so L2 gains the L3 yield times the
    // probability of that move.
    EXPECT_NEAR(y[2], pht::FluorYield(Z, 2) + pht::CosKronTransProb(Z, 4) * pht::FluorYield(Z, 3), 1e-15);
    // An L1 vacancy reaches L3 directly or by way of L2. With f12 = 0.1, f13 = 0.3 and f23 = 0.1
    // the L3 yield is weighted by 0.3 + 0.1 * 0.1 = 0.31.
    const double f12 = pht::CosKronTransProb(Z, 1), f13 = pht::CosKronTransProb(Z, 2), f23 = pht::CosKronTransProb(Z, 4);
    EXPECT_NEAR(y[1], pht::FluorYield(Z, 1) + f12 * pht::FluorYield(Z, 2) + (f13 + f12 * f23) * pht::FluorYield(Z, 3),
                1e-15);
    EXPECT_NEAR(y[7], pht::FluorYield(Z, 7) + pht::CosKronTransProb(Z, 14) * pht::FluorYield(Z, 8), 1e-15);
    for (int s = 0; s < 9; ++s) {
      // The corrections can only add to the library's yield, and the sum must still be a
      // probability.
      EXPECT_GE(y[s], pht::FluorYield(Z, s));
      EXPECT_LE(y[s], 1.0);
    }
  }
}

TEST(XrfCrossSections, VacanciesAtTheLinesOfEmittingElements) {
  const int Z = 26, maxz = 30;
  // The buffer holds lines times emitters times 9 shells times 4 cascade kinds, here 219 * 30 * 9
  // * 4 = 236520 values. The caller allocates it, and its size must match the maxz passed to the
  // function.
  std::vector<double> xrf(static_cast<std::size_t>(n_lines) * maxz * 9 * 4);
  xrf_cross_sections(Z, maxz, xrf.data());
  auto at = [&](int c, int s, int Z2, int l) {
    // The arguments count from 1 and the line runs fastest, then emitter, shell and cascade kind.
    // at(1, 1, 29, 3) reads offset 2 + 219 * 28 = 6134. Shell argument 1 is the library's shell 0.
    return xrf[(l - 1) + n_lines * ((Z2 - 1) + static_cast<std::size_t>(maxz) * ((s - 1) + 9 * (c - 1)))];
  };
  const double k_edge = pht::EdgeEnergy(Z, 0);
  // Cu K-L3 (8.05 keV) ionises the Fe K shell (7.11 keV); Ti K-L3 does not.
  const double cu_kl3 = pht::LineEnergy(29, -3);
  ASSERT_GT(cu_kl3, k_edge);
  EXPECT_EQ(at(1, 1, 29, 3), pht::CS_Photo_Partial(Z, 0, cu_kl3));
  // The cascade kinds are 1 for none, 2 for Auger, 3 for radiative and 4 for full. No inner shell
  // can feed K, so all four agree there.
  for (int c = 2; c <= 4; ++c) EXPECT_EQ(at(c, 1, 29, 3), at(1, 1, 29, 3));
  ASSERT_LT(pht::LineEnergy(22, -3), k_edge);
  for (int c = 1; c <= 4; ++c) EXPECT_EQ(at(c, 1, 22, 3), 0.0);
  EXPECT_EQ(at(1, 2, 29, 3), pht::PL1_pure_kissel(Z, cu_kl3));
  // The values build on each other from the inside out: L1 needs the K vacancies, and L2 needs
  // both K and L1 of the same cascade kind. Mixing kinds would give a wrong total.
  const double K = at(2, 1, 29, 3), L1 = pht::PL1_auger_cascade_kissel(Z, cu_kl3, K);
  EXPECT_EQ(at(2, 2, 29, 3), L1);
  EXPECT_EQ(at(2, 3, 29, 3), pht::PL2_auger_cascade_kissel(Z, cu_kl3, K, L1));
  EXPECT_EQ(at(4, 2, 29, 3), pht::PL1_full_cascade_kissel(Z, cu_kl3, K));
  EXPECT_EQ(at(3, 2, 29, 3), pht::PL1_rad_cascade_kissel(Z, cu_kl3, K));
}

// Across absorbers, emitters and shells: no vacancy below a shell's edge;
// the K shell is the photoionisation itself in every cascade kind; the
// cascades only add vacancies; and since K vacancies reach the L shells
// by radiative and by Auger decays independently, the full cascade of an
// L subshell is the pure value plus both additions.
TEST(XrfCrossSections, CascadeKindsObeyTheirSumRules) {
  struct line_case {
    int absorber, emitter, line;
  };
  const line_case cases[] = {
      {26, 29, 3},   // Cu K-L3 ionises Fe K
      {47, 56, 3},   // Ba K-L3 ionises Ag K
      {82, 92, 3},   // U K-L3 ionises Pb K
      {82, 82, 90},  // Pb L3-M5: below Pb L, above its M shells
      {82, 92, 63},  // U L2-M4: Pb L, not K
      {47, 79, 207}  // Au M5-N7: Ag M only
  };
  // Must be at least the highest emitter among the cases, uranium, or the lookup would read
  // outside its block.
  const int maxz = 92;
  std::vector<double> xrf(static_cast<std::size_t>(n_lines) * maxz * 9 * 4);
  for (const line_case &lc : cases) {
    SCOPED_TRACE(testing::Message() << "absorber " << lc.absorber << ", emitter " << lc.emitter << ", line "
                                    << lc.line);
    // The buffer is reused for each absorber, so entries below an edge must be written as zeros
    // and not left with the previous absorber's values.
    xrf_cross_sections(lc.absorber, maxz, xrf.data());
    auto at = [&](int c, int s) {
      return xrf[(lc.line - 1) +
                 n_lines * ((lc.emitter - 1) + static_cast<std::size_t>(maxz) * ((s - 1) + 9 * (c - 1)))];
    };
    // The table counts lines upward from 1, while the library uses the same numbers with a minus
    // sign.
    const double E = pht::LineEnergy(lc.emitter, -lc.line);
    ASSERT_GT(E, 0.0);
    bool some_vacancy = false;
    for (int s = 1; s <= 9; ++s) {
      SCOPED_TRACE(testing::Message() << "shell " << s - 1);
      const double pure = at(1, s), auger = at(2, s), rad = at(3, s), full = at(4, s);
      if (E < pht::EdgeEnergy(lc.absorber, s - 1)) {
        for (int c = 1; c <= 4; ++c) EXPECT_EQ(at(c, s), 0.0);
        continue;
      }
      some_vacancy = true;
      // Vacancies moving between subshells add to direct ionisation, so even the pure value may
      // exceed the partial cross section but not fall below it, apart from rounding.
      EXPECT_GE(pure, pht::CS_Photo_Partial(lc.absorber, s - 1, E) * (1.0 - 1e-12));
      if (s == 1) {
        EXPECT_EQ(pure, pht::CS_Photo_Partial(lc.absorber, 0, E));
        EXPECT_EQ(auger, pure);
        EXPECT_EQ(rad, pure);
        EXPECT_EQ(full, pure);
        continue;
      }
      // The tolerance scales with the full value, so it allows for rounding whatever the size of
      // the cross section.
      const double eps = 1e-12 * full;
      EXPECT_GE(auger, pure - eps);
      EXPECT_GE(rad, pure - eps);
      EXPECT_GE(full, std::max(auger, rad) - eps);
      // The pure part is contained in both the Auger and the radiative value, so it is taken off
      // once: pure 100, Auger 130 and radiative 110 give 140. M subshells are left out, since a
      // vacancy can reach them through a radiative step followed by an Auger step.
      if (s <= 4) EXPECT_NEAR(full, auger + rad - pure, 1e-10 * full);
    }
    // Without this, a case whose line lies below all the edges would pass after checking nothing
    // but zeros.
    EXPECT_TRUE(some_vacancy);
  }
}

TEST(AzimuthTable, UniformWithoutPolarisationAndReintegratedWithIt) {
  const SharedGrids &g = grids();
  std::vector<double> work, row(g.rs.size());
  // A parameter of 0 means no modulation, so the cumulative is simply phi / (2 pi) and each entry
  // can be predicted exactly.
  phi_icdf(0.0, g.rs, work, row.data(), 1);
  EXPECT_EQ(row.front(), 0.0);
  EXPECT_EQ(row.back(), two_pi_s);
  for (std::size_t j = 1; j + 1 < row.size(); ++j) {
    // Finds the first of the 99999 fine steps whose cumulative reaches the requested value, with
    // the same arithmetic as the table so that exact equality holds. The two ends are excluded
    // because they are fixed at 0 and 2 pi.
    int l = 0;
    while ((l * two_pi_s / 99999) * 0.5 / pi_s < g.rs[j]) ++l;
    ASSERT_EQ(row[j], l * two_pi_s / 99999) << j;
  }
  const double t = 0.4;
  phi_icdf(t, g.rs, work, row.data(), 1);
  for (std::size_t j = 1; j < row.size(); ++j) ASSERT_GE(row[j], row[j - 1]);
  for (std::size_t j : {1u, 300u, 1000u, 1700u, 1998u}) {
    const double phi = row[j];
    // This is the closed form of the modulated cumulative. For t = 0.4 and phi = pi / 4 it gives
    // (0.785 - 0.4) / 6.283 = 0.061, against 0.125 without polarisation.
    EXPECT_NEAR((phi - t * std::sin(2.0 * phi)) / (2.0 * M_PI), g.rs[j], 1e-4) << j;
  }
}

TEST(AzimuthTable, ParameterGrid) {
  const SharedGrids &g = grids();
  const AzimuthTables tables = compute_azimuth_tables(TableSizes{}, g.rs);
  ASSERT_EQ(tables.thetas.size(), 200u);
  EXPECT_EQ(tables.thetas.back(), 0.5);
  ASSERT_EQ(tables.phi.size(), 200u * 2000u);
  for (int i = 0; i < 200; ++i) {
    EXPECT_EQ(tables.phi[i], 0.0);
    // The parameter runs fastest, so entry i of the last random number is at i + 200 * 1999. Each
    // row must span the full circle whatever its parameter.
    EXPECT_EQ(tables.phi[i + 200 * 1999], two_pi_s);
  }
}

}  // namespace

namespace {

// The flat-buffer entries lay every table out with the element fastest.
TEST(FlatBuffers, ElementFastestLayouts) {
  // Small and mostly different extents keep the run short and make swapped dimensions visible,
  // since an index with the wrong stride would land on another value.
  const int maxz = 2, nE = 3, nR = 50, n_ip = 100, nP = 11;
  std::vector<double> rayleigh(maxz * nE * nR), compton(maxz * nE * nR), energies(nE), rs(nR), yields(maxz * 9);
  std::vector<double> xrf(static_cast<std::size_t>(maxz) * 4 * 9 * maxz * 219);
  std::vector<interaction_probc> ip(maxz);
  std::vector<compton_profilesc> cp(maxz);
  // The entry prints while it computes; capturing that keeps it out of the test log.
  testing::internal::CaptureStdout();
  qel_db_Z_specific(rayleigh.data(), compton.data(), energies.data(), rs.data(), yields.data(), ip.data(), nR, nE,
                    maxz, n_ip, xrf.data(), cp.data(), nP);
  testing::internal::GetCapturedStdout();

  TableSizes sizes;
  // The reference grids are built with the same sizes as the flat call, because the tables depend
  // on the grid they are computed on.
  sizes.nintervals_r = nR;
  sizes.nintervals_e = nE;
  sizes.maxz = maxz;
  sizes.ncompton_profiles = nP;
  const SharedGrids g(sizes);
  EXPECT_EQ(energies, g.energies);
  EXPECT_EQ(rs, g.rs);
  std::vector<double> work, row(nR), xrf_one(static_cast<std::size_t>(219) * maxz * 9 * 4);
  for (int Z = 1; Z <= maxz; ++Z) {
    for (int e = 1; e <= nE; ++e) {
      theta_icdf(Z, g.energies[e - 1], Scattering::compton, g, work, row.data(), 1);
      // The element index has stride 1, then come energy and random number, so neighbouring values
      // belong to different elements. The reference row holds one element and one energy
      // contiguously.
      for (int r = 1; r <= nR; ++r) ASSERT_EQ(compton[(Z - 1) + maxz * ((e - 1) + nE * (r - 1))], row[r - 1]);
    }
    const auto y = corrected_fluor_yields(Z);
    for (int s = 1; s <= 9; ++s) EXPECT_EQ(yields[(Z - 1) + maxz * (s - 1)], y[s - 1]);
    // The reference has the line fastest and the flat buffer has it slowest, so the comparison
    // checks a full reversal of the dimensions. Every 17th line is sampled, while elements, shells
    // and cascade kinds are all covered.
    xrf_cross_sections(Z, maxz, xrf_one.data());
    for (int c = 1; c <= 4; ++c)
      for (int s = 1; s <= 9; ++s)
        for (int Z2 = 1; Z2 <= maxz; ++Z2)
          for (int l = 1; l <= 219; l += 17)
            ASSERT_EQ(xrf[(Z - 1) + maxz * ((c - 1) + 4 * ((s - 1) + 9 * ((Z2 - 1) + maxz * (l - 1))))],
                      xrf_one[(l - 1) + 219 * ((Z2 - 1) + maxz * ((s - 1) + 9 * (c - 1)))]);
    const InteractionProbabilities expected = interaction_probabilities(Z, n_ip);
    ASSERT_EQ(ip[Z - 1].len, static_cast<int>(expected.energies.size()));
    // Offset len + 3 is the fourth entry of the second column, which shows that the column starts
    // at this element's own length and not at the nominal 100.
    EXPECT_EQ(ip[Z - 1].rayl_and_compt[ip[Z - 1].len + 3], expected.rayl_and_compt[ip[Z - 1].len + 3]);
    EXPECT_EQ(cp[Z - 1].data_len, nP);
    EXPECT_EQ(cp[Z - 1].shell_indices[0], 0);
    EXPECT_EQ(cp[Z - 1].qs[nP - 1], maxpz);
    // Shells run fastest here, so this is the last shell at the last momentum, where the
    // cumulative must end at one half.
    EXPECT_EQ(cp[Z - 1].profile_partial_cdf[(cp[Z - 1].shell_indices_len - 1) + cp[Z - 1].shell_indices_len * (nP - 1)],
              0.5);
    EXPECT_EQ(cp[Z - 1].profile_total_icdf[nP - 1], maxpz);
  }
  EXPECT_EQ(cp[0].qs, cp[1].qs);  // the grids are shared
  for (int Z = 1; Z <= maxz; ++Z) {
    // These arrays belong to each element separately and are released inside the loop.
    qel_deallocate(ip[Z - 1].energies);
    qel_deallocate(ip[Z - 1].rayl_and_compt);
    qel_deallocate(cp[Z - 1].shell_indices);
    qel_deallocate(cp[Z - 1].profile_partial_cdf);
    qel_deallocate(cp[Z - 1].qs_inv);
    qel_deallocate(cp[Z - 1].profile_total_icdf);
  }
  // The shared grids are released once, through the first element. Doing it in the loop would free
  // the same memory twice.
  qel_deallocate(cp[0].qs);
  qel_deallocate(cp[0].profile_partial_cdf_inv);
  qel_deallocate(cp[0].random_numbers);

  const int nT = 7;
  std::vector<double> phi(nT * nR), thetas(nT);
  testing::internal::CaptureStdout();
  qel_db_Z_independent(phi.data(), thetas.data(), rs.data(), nT, nR);
  testing::internal::GetCapturedStdout();
  for (int i = 1; i <= nT; ++i) {
    // Seven parameters run from 0 to 0.5 in steps of 0.5 / 6, so the fourth is 0.25. At least two
    // are needed, or the divisor would be zero.
    EXPECT_EQ(thetas[i - 1], (i - 1) * 0.5 / (nT - 1));
    phi_icdf(thetas[i - 1], rs, work, row.data(), 1);
    // The parameter is the fastest index, as the element is in the other tables: entry (i, r) lies
    // at (i - 1) + 7 * (r - 1).
    for (int r = 1; r <= nR; ++r) ASSERT_EQ(phi[(i - 1) + nT * (r - 1)], row[r - 1]);
  }
}

}  // namespace
