/*
 * Checks the rules behind the energy edit window without opening any window. Each test builds an
 * EnergyTexts, the raw text of the entries, and passes it to check_energy_texts, which returns a
 * validity flag per entry, the paint for the two intensities, the parsed line and all_valid. The
 * duplicate search and the scale factor parser are tested directly.
 */
#include "model/energy_fields.h"

#include <gtest/gtest.h>

namespace {

// The sizes and divergences are 0, which is valid, so a failure can come only from the fields a
// test sets itself. The distribution type and scale parameter keep their defaults.
EnergyTexts line_texts(const char *energy, const char *h, const char *v, int kind = 0) {
  EnergyTexts texts;
  texts.kind = kind;
  texts.energy = energy;
  texts.horizontal = h;
  texts.vertical = v;
  texts.sigma_x = texts.sigma_y = texts.sigma_xp = texts.sigma_yp = "0";
  return texts;
}

struct EnergyCase {
  const char *energy;
  bool valid;
};

TEST(EnergyFields, EnergyIsAWholeNumberAboveZeroUpTo200keV) {
  // The upper bound belongs to the range and the lower one does not: 200 passes, 200.0001 and 0
  // fail. Trailing characters, as in 28x, spoil the whole text, which is stricter than the rule
  // for intensities.
  const EnergyCase cases[] = {{"200", true},  {"200.0001", false}, {"0", false},   {"1e2", true},  {"-5", false},
                              {"28x", false}, {"", false},         {"inf", false}, {"0.001", true}};
  for (const EnergyCase &c : cases) {
    for (int kind : {0, 1}) {
      const EnergyCheck check = check_energy_texts(line_texts(c.energy, "1", "1", kind));
      EXPECT_EQ(check.valid[ENTRY_ENERGY], c.valid) << c.energy << " kind " << kind;
      EXPECT_EQ(check.all_valid, c.valid) << c.energy;
    }
  }
  EXPECT_EQ(check_energy_texts(line_texts("1e2", "1", "1")).line.energy, 100.0);
}

TEST(EnergyFields, SourceSizesAndDivergencesMayBeZeroButNotNegative) {
  EnergyTexts texts = line_texts("10", "1", "1");
  texts.sigma_y = "-0.1";
  EnergyCheck check = check_energy_texts(texts);
  EXPECT_FALSE(check.valid[ENTRY_SIGMA_Y]);
  // A bad entry must not affect the flag of its neighbour, only all_valid.
  EXPECT_TRUE(check.valid[ENTRY_SIGMA_X]);
  EXPECT_FALSE(check.all_valid);
  texts.sigma_y = "0.25";
  texts.sigma_xp = "1e-3";
  check = check_energy_texts(texts);
  ASSERT_TRUE(check.all_valid);
  EXPECT_EQ(check.line.sigma_y, 0.25);
  EXPECT_EQ(check.line.sigma_xp, 1e-3);
}

// Validity and paint are separate expectations, because a line can be refused without any entry
// turning red, as with an empty horizontal intensity.
struct IntensityCase {
  int kind;
  const char *h, *v;
  bool valid;
  EntryPaint h_paint, v_paint;
};

// The two intensities are judged together: a line needs some intensity, a
// spectrum point may have none; only finite numbers count.
TEST(EnergyFields, IntensitiesAreJudgedTogether) {
  using P = EntryPaint;
  // With kind 0 two zeros are refused and both turn red, while kind 1 accepts them and leaves the
  // paint alone. 1e999 overflows to infinity and is refused like inf. 5abc passes as 5, but 0abc
  // is refused even though the other intensity is 1.
  const IntensityCase cases[] = {
      {0, "0", "0", false, P::red, P::red},      {1, "0", "0", true, P::keep, P::keep},
      {0, "0", "5", true, P::normal, P::normal}, {1, "0", "5", true, P::keep, P::normal},
      {0, "-1", "5", false, P::red, P::normal},  {0, "abc", "5", false, P::red, P::normal},
      {0, "", "5", false, P::normal, P::normal}, {0, "5abc", "1", true, P::normal, P::normal},
      {0, "inf", "1", false, P::red, P::normal}, {1, "1e999", "1", false, P::red, P::normal},
      {0, "nan", "1", false, P::red, P::normal}, {0, "0abc", "1", false, P::red, P::normal},
  };
  for (const IntensityCase &c : cases) {
    const EnergyCheck check = check_energy_texts(line_texts("10", c.h, c.v, c.kind));
    EXPECT_EQ(check.all_valid, c.valid) << c.kind << " '" << c.h << "' '" << c.v << "'";
    EXPECT_EQ(check.horizontal_paint, c.h_paint) << c.kind << " '" << c.h << "' '" << c.v << "'";
    EXPECT_EQ(check.vertical_paint, c.v_paint) << c.kind << " '" << c.h << "' '" << c.v << "'";
  }
  EXPECT_EQ(check_energy_texts(line_texts("10", "5abc", "1")).line.horizontal_intensity, 5.0);
}

TEST(EnergyFields, ScaleParameterOnlyForGaussianAndLorentzianLines) {
  EnergyTexts texts = line_texts("10", "1", "1");
  // With the default distribution type an empty scale parameter is no error and is stored as 0.
  texts.scale_parameter = "";
  EXPECT_TRUE(check_energy_texts(texts).all_valid);
  EXPECT_EQ(check_energy_texts(texts).line.scale_parameter, 0.0);
  // Both types need a value above zero, so empty text and 0 fail and 0.02 passes.
  for (int type : {1, 2}) {
    texts.distribution_type = type;
    texts.scale_parameter = "";
    EXPECT_FALSE(check_energy_texts(texts).all_valid) << type;
    texts.scale_parameter = "0";
    EXPECT_FALSE(check_energy_texts(texts).all_valid) << type;
    texts.scale_parameter = "0.02";
    const EnergyCheck check = check_energy_texts(texts);
    ASSERT_TRUE(check.all_valid) << type;
    EXPECT_EQ(check.line.distribution_type, type);
    EXPECT_EQ(check.line.scale_parameter, 0.02);
  }
}

// The offsets enclose the tolerance: 1e-10 and 5e-10 count as the same energy, 1e-8 and 1e-3 do
// not. The unit is that of the stored energies.
TEST(EnergyFields, DuplicatesAreEnergiesWithinOneNanoElectronvolt) {
  qel_energy_discrete lines[2] = {};
  lines[0].energy = 17.4;
  lines[1].energy = 28;
  EXPECT_TRUE(discrete_energy_exists(lines, 2, 28.0000000001));
  EXPECT_FALSE(discrete_energy_exists(lines, 2, 28.001));
  qel_energy_continuous points[1] = {};
  points[0].energy = 5;
  EXPECT_TRUE(continuous_energy_exists(points, 1, 5 + 5e-10));
  EXPECT_FALSE(continuous_energy_exists(points, 1, 5 + 1e-8));
}

// The entire text must be the number, but it need not be an integer: 1e-3 passes and 2x fails. A
// refused text gives an empty result.
TEST(EnergyFields, ScaleFactorIsAWholeNumberAboveZero) {
  EXPECT_EQ(parse_scale_factor("2"), 2.0);
  EXPECT_EQ(parse_scale_factor("1e-3"), 1e-3);
  for (const char *text : {"0", "-2", "2x", "", "inf"}) EXPECT_FALSE(parse_scale_factor(text)) << text;
}

}  // namespace
