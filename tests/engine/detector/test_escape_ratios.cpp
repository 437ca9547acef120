// The bookkeeping of the escape-ratio calculation: its defaults, the
// release of both kinds of record, the tally of transported photons and
// the progress count.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "detector_test_support.h"
#include "engine/detector/escape_ratios.h"

namespace {

using qelvox_detector::energy_tally;
using qelvox_detector::escape_progress;
using qelvox_detector::escape_tallies;
using qelvox_main::qel_photon;

// Both grids end at 199.9 keV because a grid of n points spans n - 1 steps: 1.0 + 1989 * 0.1 and
// 0.1 + 1998 * 0.1. A changed count or step that moves either end fails the last two checks, even
// if the other defaults are adjusted along with it.
TEST(EscapeRatiosOptions, DefaultsSpanOneTo200KeVInTenthsOfKeV) {
  const qel_escape_ratios_options o = qel_get_default_escape_ratios_options();
  EXPECT_EQ(o.n_input_energies, 1990);
  EXPECT_EQ(o.n_compton_output_energies, 1999);
  EXPECT_EQ(o.n_photons, 500000);
  EXPECT_DOUBLE_EQ(o.input_energy_min, 1.0);
  EXPECT_DOUBLE_EQ(o.input_energy_delta, 0.1);
  EXPECT_DOUBLE_EQ(o.compton_output_energy_min, 0.1);
  EXPECT_DOUBLE_EQ(o.compton_output_energy_delta, 0.1);
  EXPECT_NEAR(o.input_energy_min + (o.n_input_energies - 1) * o.input_energy_delta, 199.9, 1e-9);
  EXPECT_NEAR(o.compton_output_energy_min + (o.n_compton_output_energies - 1) * o.compton_output_energy_delta, 199.9,
              1e-9);
}

TEST(EscapeRatiosRecord, ReleasesSharedAndSeparateEnergyArraysOnce) {
  // As a cache gives it: two input-energy arrays.
  EscapeRatiosPtr separate = make_escape_ratios({14}, 5, 1.0, 1.0, 3, 0.1, 0.1);
  // Nothing is asserted after the release. An array freed twice shows as an abort of the test
  // program, a leaked one only under a memory checker.
  separate.reset();
  // As the engine makes it: one array for both tables.
  EscapeRatiosPtr shared = make_escape_ratios({14, 32}, 5, 1.0, 1.0, 3, 0.1, 0.1);
  // The helper gave this record a second array of its own. It has to go before the pointer is
  // redirected, or nothing would refer to it any more.
  g_free(shared->compton_escape_input_energies);
  shared->compton_escape_input_energies = shared->fluo_escape_input_energies;
  shared.reset();
  // Releasing no record at all must be harmless.
  qel_free_escape_ratios(nullptr);
}

// A crystal of one layer whose element 2 is germanium, its table at
// position 2, for the tally to find the absorbing element through.
struct TallyFixture : testing::Test {
  // The input keeps plain pointers to the two element tables below, so they are members of the
  // fixture and live as long as it does.
  qelvox_aux::qel_input input;
  qelvox_aux::qel_hdf5_z silicon, germanium;
  qel_escape_ratios_options settings = qel_get_default_escape_ratios_options();

  TallyFixture() {
    silicon.z = 14;
    silicon.zindex = 1;
    germanium.z = 32;
    // This position, not the atomic number, selects the element's row in the tally: the tests look
    // for germanium under fluo_at(2, ...).
    germanium.zindex = 2;
    input.composition.n_layers = 1;
    input.composition.layers.resize({1});
    auto &layer = input.composition.layers(1);
    layer.n_elements = 2;
    layer.Z.resize({2});
    layer.Z(1) = 14;
    layer.Z(2) = 32;
    layer.qel_hdf5_z_local.resize({2});
    layer.qel_hdf5_z_local(1).ptr = &silicon;
    layer.qel_hdf5_z_local(2).ptr = &germanium;
    // Small tables let the tests go through all the bins and rows.
    settings.n_input_energies = 3;
    settings.n_compton_output_energies = 10;  // edges 0.1 .. 1.0 keV
  }

  // Builds a photon whose last interaction was in layer 1 with element 2, germanium. An
  // interaction of 0 also leaves the interaction count at 0, and inside = false means that the
  // photon has left the crystal. Both weights start equal; a test that must tell them apart sets
  // weight_escape afterwards.
  qel_photon photon(int last_interaction, double energy, double weight = 1.0, bool inside = false) {
    qel_photon p;
    p.history.resize({1, 3});
    p.n_interactions = last_interaction == 0 ? 0 : 1;
    p.last_interaction = last_interaction;
    p.energy = energy;
    p.weight = weight;
    p.weight_escape = weight;
    p.inside = inside;
    p.current_layer = 1;
    p.current_element_index = 2;
    return p;
  }
};

TEST_F(TallyFixture, ComptonPhotonsFallIntoTheBinOfTheirEnergy) {
  struct Case {
    double energy;
    int bin;  // 0: not counted
  };
  // Bin j covers [0.1 j, 0.1 (j + 1)); bin 1 also takes up to one width
  // below its edge, the last ends one width above its edge.
  const Case cases[] = {{0.1, 1}, {0.05, 1}, {0.0, 0}, {-0.01, 0}, {0.449, 4}, {1.05, 10}, {1.15, 0}, {3.0, 0}};
  // Each energy gets a fresh tally, so a weight in a wrong bin cannot come from an earlier case.
  // For example, 0.449 lies in [0.4, 0.5) and must raise bin 4 alone, while 1.15 lies past the end
  // of bin 10 at 1.1 and raises none.
  for (const Case &c : cases) {
    energy_tally t(2, settings);
    qelvox_detector::tally_escape(t, photon(qelvox_aux::compton_interaction, c.energy, 0.5), input);
    // The interacting weight grows even for photons outside the bins; it is what the ratios are
    // later divided by.
    EXPECT_DOUBLE_EQ(t.interacting_weight, 0.5) << c.energy;
    for (int j = 1; j <= 10; ++j) EXPECT_EQ(t.compton_at(j), j == c.bin ? 0.5 : 0.0) << c.energy << " " << j;
  }
}

TEST_F(TallyFixture, FluorescenceOfTheFirst109LinesCountsForTheAbsorbingElement) {
  // Lines are recorded as negative numbers and tallied under their positive value, so -109 goes to
  // slot 109, the last one, and -110 has no slot.
  for (int line : {-1, -3, -109, -110, -200}) {
    energy_tally t(2, settings);
    qel_photon p = photon(qelvox_aux::photoelectric_interaction, 9.8, 0.25);
    p.weight_escape = 0.125;  // the fluorescence yield taken as a weight
    p.history(1, 1) = line;
    qelvox_detector::tally_escape(t, p, input);
    EXPECT_DOUBLE_EQ(t.interacting_weight, 0.25);
    // The sum over the whole table shows that no other element or line was raised as well.
    double total = 0.0;
    for (double v : t.fluo) total += v;
    if (line >= -109) {
      EXPECT_DOUBLE_EQ(t.fluo_at(2, -line), 0.125) << line;
      EXPECT_DOUBLE_EQ(total, 0.125);
    } else {
      EXPECT_EQ(total, 0.0) << line;
    }
  }
}

TEST_F(TallyFixture, RayleighTrappedAndUntouchedPhotonsCountOnlyAsInteracting) {
  energy_tally t(2, settings);
  qelvox_detector::tally_escape(t, photon(qelvox_aux::rayleigh_interaction, 20.0), input);
  qelvox_detector::tally_escape(t, photon(qelvox_aux::compton_interaction, 0.5, 1.0, true), input);
  qel_photon trapped = photon(qelvox_aux::photoelectric_interaction, 9.8, 1.0, true);
  trapped.history(1, 1) = -3;
  qelvox_detector::tally_escape(t, trapped, input);
  qelvox_detector::tally_escape(t, photon(qelvox_aux::no_interaction, 20.0), input);
  // Three of the four photons interacted, with weight 1 each. The untouched one adds nothing, not
  // even here.
  EXPECT_DOUBLE_EQ(t.interacting_weight, 3.0);
  for (double v : t.fluo) EXPECT_EQ(v, 0.0);
  for (double v : t.compton) EXPECT_EQ(v, 0.0);
}

TEST_F(TallyFixture, StoresEachEnergyNormalisedInItsOwnRowAndKeepsEmptyEnergiesAtZero) {
  escape_tallies table(2, settings);
  energy_tally t(2, settings);
  for (int n = 0; n < 4; ++n) qelvox_detector::tally_escape(t, photon(qelvox_aux::rayleigh_interaction, 20.0), input);
  qelvox_detector::tally_escape(t, photon(qelvox_aux::compton_interaction, 0.5, 1.0), input);
  qel_photon line = photon(qelvox_aux::photoelectric_interaction, 9.8, 1.0);
  line.weight_escape = 0.5;
  line.history(1, 1) = -3;
  qelvox_detector::tally_escape(t, line, input);
  table.store(2, t);
  t.clear();
  // Dividing by an interacting weight of zero would store NaN, which compares unequal to 0.0 and
  // would fail the checks of row 3.
  table.store(3, t);  // nothing interacted
  // The vector counts from 0 while the accessors count from 1, so index 1 is energy position 2.
  EXPECT_DOUBLE_EQ(table.interacting_weight[1], 6.0);
  for (int i = 1; i <= 3; ++i) {
    for (int j = 1; j <= 10; ++j)
      EXPECT_EQ(table.compton_at(i, j), i == 2 && j == 5 ? 1.0 / 6.0 : 0.0) << i << " " << j;
    for (int l = 1; l <= QEL_ESCAPE_RATIOS_N_LINES; ++l)
      for (int e = 1; e <= 2; ++e)
        EXPECT_EQ(table.fluo_at(e, l, i), i == 2 && e == 2 && l == 3 ? 0.5 / 6.0 : 0.0) << i << " " << l << " " << e;
  }
}

TEST(EscapeRatiosProgress, PhotonTotalIsSixtyFourBit) {
  // 1990 energies of 2 million photons: beyond 32 bits.
  const escape_progress progress(1990, 2000000, 3);
  // The product is 3,980,000,000, above the signed 32-bit limit of 2,147,483,647. A third of it is
  // 1,326,666,666, cut down to 1,326,666,600 so that it divides evenly into percents. INT64_C
  // keeps the test's own multiplication from overflowing.
  EXPECT_EQ(progress.per_thread_total(), (INT64_C(1990) * 2000000 / 3) / 100 * 100);
  EXPECT_GT(progress.per_thread_total(), INT64_C(1) << 30);
}

TEST(EscapeRatiosProgress, ReportsEachPercentOnceAndNeverAboveHundred) {
  // Thread 0's share is 1000 photons; it finishes three times as many,
  // as it may when the others are slow.
  escape_progress progress(10, 400, 4);
  ASSERT_EQ(progress.per_thread_total(), 1000);
  std::vector<int> reports;
  // With a share of 1000 one percent is 10 photons, so the first 1000 calls yield the 100 reports
  // and the remaining 2000 must yield 0.
  for (int n = 0; n < 3000; ++n)
    if (const int p = progress.advance(); p > 0) reports.push_back(p);
  ASSERT_EQ(reports.size(), 100u);
  for (int k = 0; k < 100; ++k) EXPECT_EQ(reports[static_cast<std::size_t>(k)], k + 1);
}

TEST(EscapeRatiosProgress, ShareTooSmallToCountReportsNothing) {
  // A share of 50 photons is cut down to a multiple of 100, which is 0. Counting must then stay
  // silent and must not divide by a percent step of zero.
  escape_progress progress(1, 50, 1);
  for (int n = 0; n < 100; ++n) EXPECT_EQ(progress.advance(), 0);
}

}  // namespace
