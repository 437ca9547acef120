// Boone's tube models: the range checks and the refusal of the public
// routines while their coefficient tables are incomplete, and the
// evaluation itself on the rows the library holds and on tables made for
// the test.

#include <gtest/gtest.h>

#include <glib.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>

#include "engine/source/tube_boone.h"
#include "qel_pht.h"
#include "qel_tube.h"
#include "support/test_inputs.h"

namespace {

using namespace qelvox_boone;

// Results of the C routines are held in a unique_ptr, so a failed assertion that leaves a test
// early still frees them.
struct ExcitationDeleter {
  void operator()(qel_excitation *e) const { qel_free_excitation(e); }
};
using Excitation = std::unique_ptr<qel_excitation, ExcitationDeleter>;

// A layer of one pure element. The object owns the Z and weight arrays, and get() lends a pointer
// that must not outlive it.
struct Layer {
  qel_layer layer{};
  Layer(int Z, double density, double thickness) { qel_test_fill_layer(layer, {Z}, {1.0}, density, thickness); }
  ~Layer() {
    g_free(layer.Z);
    g_free(layer.weight);
  }
  qel_layer *get() { return &layer; }
};

// Every bin the polynomial c0 + c1 kV.
TungstenTable linear_tungsten_table(double c0, double c1) {
  // Setting nn to 2 makes the evaluation use two coefficients. Its index stops at 149 while aa
  // also has a row 150, so the last pass writes nn[149] again.
  TungstenTable t{};
  for (int e = 0; e <= 150; e++) {
    t.nn[e < 150 ? e : 149] = 2;
    t.aa[e][0] = c0;
    t.aa[e][1] = c1;
  }
  t.complete = true;
  return t;
}

MammographyTable constant_mammography_table(double first_energy, double value) {
  // Only the constant coefficient is non-zero, so each bin has the same value at any voltage. The
  // 90 energies rise in steps of 0.5 from first_energy.
  MammographyTable t{};
  for (int i = 0; i < 90; i++) {
    t.energy[i] = first_energy + 0.5 * i;
    t.aa[i][0] = value;
  }
  t.complete = true;
  return t;
}

std::string captured(const std::function<void()> &call) {
  // Only one stderr capture can be active at a time, so the call passed in must not start another.
  testing::internal::CaptureStderr();
  call();
  return testing::internal::GetCapturedStderr();
}

TEST(BooneTube, RangesAndIncompleteTablesAreRefused) {
  struct Case {
    double voltage, ripple;
    std::string message;
  } cases_1661[] = {
      {29.9, 0.0, "Illegal tube voltage detected in genspec1\nOnly values between 30.0 and 140.0 keV are accepted\n"},
      {140.1, 0.0, "Illegal tube voltage detected in genspec1\n"},
      {80.0, -1.0, "Illegal generator ripple value detected in genspec1\nOnly values between 0.0 and 100.0 are "
                   "accepted\n"},
      {80.0, 100.5, "Illegal generator ripple value detected in genspec1\n"},
      {80.0, 10.0, "not part of this build"},
  };
  // Voltages and ripples just outside the limits come first. The last case is within range and is
  // refused only because the table is incomplete, which shows that the range checks run earlier.
  for (const Case &c : cases_1661) {
    qel_excitation *untouched = nullptr;
    // Starting at -1 shows that the 0 comes from the routine, while the null pointer shows that a
    // refusal leaves no result behind.
    int result = -1;
    const std::string err =
        captured([&] { result = qel_tube_boone_1661(nullptr, nullptr, c.ripple, c.voltage, 1.0, 1e-3, &untouched); });
    EXPECT_EQ(result, 0);
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    EXPECT_EQ(untouched, nullptr);
  }
  struct MammographyCase {
    int type;
    double voltage;
    std::string message;
  } cases_1863[] = {
      {3, 30.0, "Unknown tube type detected\n"},
      {-1, 30.0, "Unknown tube type detected\n"},
      {0, 17.5, "X-ray tube voltage must be between 18 and 42 keV\n"},
      {2, 42.5, "X-ray tube voltage must be between 18 and 42 keV\n"},
      {1, 30.0, "not part of this build"},
  };
  // Types outside 0 to 2 fail even at a valid voltage, and valid types fail half a unit outside 18
  // to 42.
  for (const MammographyCase &c : cases_1863) {
    qel_excitation *untouched = nullptr;
    int result = -1;
    const std::string err =
        captured([&] { result = qel_tube_boone_1863(c.type, nullptr, nullptr, c.voltage, 1.0, 1e-3, &untouched); });
    EXPECT_EQ(result, 0);
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    EXPECT_EQ(untouched, nullptr);
  }
  EXPECT_FALSE(tungsten_table().complete);
}

TEST(BooneTube, TungstenBinsFromTheHeldRows) {
  double spec[151];
  // The evaluation takes any table, complete or not, so held rows can be checked although the
  // public routine refuses. Bin e of spec is the energy e in keV.
  dc_spectral_model(tungsten_table(), 100.0, spec);
  EXPECT_NEAR(spec[10], -2.470985 + 0.07522494 * 100 + 0.0001601297 * 1e4, 1e-9);
  // This row is a cubic: -54.6852 + 282.5971 - 370.2585 + 168.545 = 26.1984 at 100 kV.
  EXPECT_NEAR(spec[11], -54.6852 + 2.825971 * 100 - 0.03702585 * 1e4 + 0.000168545 * 1e6, 1e-9);
  EXPECT_EQ(spec[140], 0.0);  // above 100 + 3
  dc_spectral_model(tungsten_table(), 140.0, spec);
  EXPECT_EQ(spec[140], 171.8605);
  // At 30 kV the 10 keV polynomial is negative: 0.
  dc_spectral_model(tungsten_table(), 30.0, spec);
  // The sum is -2.470985 + 2.256748 + 0.144117, about -0.070, and negative values are cut to 0.
  EXPECT_EQ(spec[10], 0.0);
}

TEST(BooneTube, TungstenBinsUpToThreeAboveTheVoltage) {
  const TungstenTable table = linear_tungsten_table(1.0, 0.0);
  double spec[151];
  dc_spectral_model(table, 30.0, spec);
  for (int e = 0; e <= 150; e++) EXPECT_EQ(spec[e], e >= 10 && e <= 33 ? 1.0 : 0.0) << e;
  // The lowest bin is 10, and bins reach 3 above the voltage, so below 7 kV not even the first one
  // is filled.
  dc_spectral_model(table, 6.99, spec);
  for (int e = 0; e <= 150; e++) EXPECT_EQ(spec[e], 0.0) << e;

  Layer window(4, 1.848, 0.05);
  Excitation e(boone_1661_spectrum(table, window.get(), nullptr, 0.0, 30.0, 2.0, 1e-3));
  // The bins 10 to 33 are all kept, which makes 33 - 10 + 1 = 24 points. A tube without lines
  // leaves the discrete list null.
  ASSERT_EQ(e->n_continuous, 24);
  EXPECT_EQ(e->n_discrete, 0);
  EXPECT_EQ(e->discrete, nullptr);
  for (int i = 0; i < 24; i++) {
    const qel_energy_continuous &p = e->continuous[i];
    EXPECT_EQ(p.energy, 10.0 + i);
    // The bin value 1.0 is converted from area to solid angle, multiplied by 1e-3 sr and current
    // 2.0, then weakened by the window at that energy.
    const double expected = 1.0 / mm_square_to_sterad * 1e-3 * 2.0 *
                            std::exp(-pht::CS_Total_Kissel(4, p.energy) * 1.848 * 0.05);
    EXPECT_NEAR(p.horizontal_intensity + p.vertical_intensity, expected, 1e-12 * expected);
    EXPECT_EQ(p.horizontal_intensity, p.vertical_intensity);
  }
}

// A table whose bins equal the voltage: the ripple average is the mean of
// the 20 voltages of the ripple, those below 7 kV counting as 0.
TEST(BooneTube, RippleAveragesTheVoltages) {
  const TungstenTable table = linear_tungsten_table(0.0, 1.0);
  for (double ripple : {10.0, 100.0}) {
    const double kv = 80.0, rv = kv * ripple / 100.0;
    double mean = 0.0;
    for (int j = 1; j <= 20; j++) {
      // The voltage swings between kv - rv and kv. At 10 percent ripple, this is 72 to 80.
      const double v = kv - rv + rv * std::fabs(std::sin(j * M_PI / 20.0));
      // Dropped voltages still count in the divisor of 20. At 100 percent ripple only j = 20 drops
      // out, where the sine is practically 0; j = 1 already gives 12.5.
      if (v >= 7.0) mean += v / 20.0;
    }
    double spec[151];
    genspec1(table, kv, ripple, spec);
    EXPECT_NEAR(spec[10], mean, 1e-9 * mean) << ripple;
  }
}

TEST(BooneTube, MammographyEnergiesUpToTheVoltage) {
  double en[90], aspec[90];
  ASSERT_EQ(mamspec(mammography_table(mammography_molybdenum), 0, en, aspec, 30.0), 1);
  // Row i lies at 0.5 + 0.5 i, so row 89 is at 45.0 and row 20 at 10.5. The rhodium table starts
  // at 0.2 instead.
  EXPECT_DOUBLE_EQ(en[0], 0.5);
  EXPECT_DOUBLE_EQ(en[89], 45.0);
  EXPECT_DOUBLE_EQ(en[20], 10.5);
  const double cubic = -16800200 + 1840469 * 30.0 - 38305.91 * 900.0 + 379.3459 * 27000.0;
  // The cubic comes to about 1.4e7, so the tolerance is relative to it. Negative values would be
  // cut to 0.
  EXPECT_NEAR(aspec[20], std::max(cubic, 0.0), 1e-6 * std::fabs(cubic));
  ASSERT_EQ(mamspec(mammography_table(mammography_rhodium), 1, en, aspec, 30.0), 1);
  EXPECT_DOUBLE_EQ(en[0], 0.2);
  EXPECT_DOUBLE_EQ(en[40], 20.2);

  const double divisors[3] = {26.0, 24.0, 37.0};
  for (int type = 0; type < 3; type++) {
    const MammographyTable table = constant_mammography_table(type == 1 ? 0.2 : 0.5, 5.0);
    Excitation e(boone_1863_spectrum(table, type, nullptr, nullptr, 18.0, 2.0, 1e-3));
    ASSERT_TRUE(e);
    ASSERT_GT(e->n_continuous, 0);
    EXPECT_LE(e->continuous[e->n_continuous - 1].energy, 18.0);
    // Both grids give 36 points up to 18: 0.5 to 18.0 includes the voltage itself, while 0.2 to
    // 17.7 stops because 18.2 would exceed it.
    EXPECT_EQ(e->n_continuous, type == 1 ? 36 : 36);
    const double expected = 5.0 / mm_square_to_sterad * 0.25 * 1e-3 * 2.0 / divisors[type];
    // The intensity is split evenly between the two polarisations, so one of them is doubled to
    // compare with the whole.
    EXPECT_NEAR(e->continuous[0].horizontal_intensity * 2.0, expected, 1e-12 * expected);
  }
}

}  // namespace
