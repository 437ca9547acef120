// Composing layers from formulas, checked against the atomic-data
// library's Python module (python3-xraylib), and the number texts of the
// layer editor.
#include <gtest/gtest.h>

#include <glib.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>

#include "model/layer_mixing.h"

namespace {

// Frees the layer's contents and then the struct when a test ends, also after a failed ASSERT.
// Null is allowed, as a refused formula gives it. Do not copy one: both holders would free the
// same layer.
struct OwnedLayer {
  qel_layer *layer;
  ~OwnedLayer() {
    if (layer) qel_free_layer(layer), g_free(layer);
  }
};

// Keyed by atomic number, so comparisons do not depend on the order of the elements in the layer.
std::map<int, double> fractions(const qel_layer &layer) {
  std::map<int, double> by_Z;
  for (int i = 0; i < layer.n_elements; i++) by_Z[layer.Z[i]] = layer.weight[i];
  return by_Z;
}

// Asks Python for one line of "Z fraction" pairs, with 17 significant digits so that the doubles
// survive the trip through text. Failure gives an empty map, which the caller's size check
// catches.
std::map<int, double> xraylib_fractions(const std::string &formula) {
  const std::string command = "/usr/bin/python3 -c \"import xraylib; c = xraylib.CompoundParser('" + formula +
                              "'); print(' '.join('%d %.17g' % p for p in zip(c['Elements'], c['massFractions'])))\"";
  std::map<int, double> by_Z;
  FILE *pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return by_Z;
  char line[1024] = {};
  if (std::fgets(line, sizeof line, pipe) == nullptr) line[0] = '\0';
  pclose(pipe);
  std::istringstream in(line);
  int Z = 0;
  double w = 0;
  while (in >> Z >> w) by_Z[Z] = w;
  return by_Z;
}

}  // namespace

TEST(LayerMixing, SilicaAtFullWeightMatchesTheLibrarysPythonParser) {
  OwnedLayer silica{qelvox_gui::layer_from_formula("SiO2", 100)};
  ASSERT_NE(silica.layer, nullptr);
  const std::map<int, double> expected = xraylib_fractions("SiO2");
  ASSERT_EQ(expected.size(), 2u);
  const std::map<int, double> got = fractions(*silica.layer);
  ASSERT_EQ(got.size(), 2u);
  for (const auto &[Z, w] : expected) EXPECT_NEAR(got.at(Z), w, 1e-12) << "Z " << Z;
  EXPECT_NEAR(qelvox_gui::weight_sum_percent(silica.layer), 100.0, 1e-9);
  // A formula says nothing about density or thickness, so both stay 0 until someone sets them.
  EXPECT_EQ(silica.layer->density, 0);
  EXPECT_EQ(silica.layer->thickness, 0);

  // At 40 % every fraction is scaled, nothing renormalised.
  OwnedLayer part{qelvox_gui::layer_from_formula("SiO2", 40)};
  for (const auto &[Z, w] : expected) EXPECT_NEAR(fractions(*part.layer).at(Z), 0.4 * w, 1e-12);
  EXPECT_EQ(qelvox_gui::layer_from_formula("SiO2)", 100), nullptr);
  EXPECT_EQ(qelvox_gui::layer_from_formula("", 100), nullptr);
  // Well formed, but no element has this symbol.
  EXPECT_FALSE(qelvox_gui::formula_is_valid("Xx"));
  EXPECT_TRUE(qelvox_gui::formula_is_valid("Fe"));
}

TEST(LayerMixing, IronAddedToCopperSumsTo150AndNormalisesToThirds) {
  OwnedLayer copper{qelvox_gui::layer_from_formula("Cu", 100)};
  copper.layer->density = 8.96;
  copper.layer->thickness = 0.00123456789;
  // Iron at 50 % adds 0.5 for Z 26 beside copper's 1.0 for Z 29. The sum is 1.5, shown as 150,
  // because mixing does not normalise.
  OwnedLayer mixed{qelvox_gui::mix_formula_into_layer(copper.layer, "Fe", 50)};
  ASSERT_NE(mixed.layer, nullptr);
  EXPECT_EQ(fractions(*mixed.layer), (std::map<int, double>{{26, 0.5}, {29, 1.0}}));
  EXPECT_DOUBLE_EQ(qelvox_gui::weight_sum_percent(mixed.layer), 150.0);
  EXPECT_EQ(qelvox_gui::weight_sum_markup(mixed.layer), "<span weight=\"bold\">150</span>");
  EXPECT_EQ(mixed.layer->density, 8.96);
  EXPECT_EQ(mixed.layer->thickness, 0.00123456789);
  // The old layer is left as it was.
  EXPECT_EQ(fractions(*copper.layer), (std::map<int, double>{{29, 1.0}}));

  // Works in place: 1.0 / 1.5 gives 66.6667 % and 0.5 / 1.5 gives 33.3333 %.
  qelvox_gui::normalize_layer(*mixed.layer);
  const std::map<int, double> thirds = fractions(*mixed.layer);
  EXPECT_NEAR(thirds.at(29) * 100, 66.6667, 5e-5);
  EXPECT_NEAR(thirds.at(26) * 100, 33.3333, 5e-5);
  EXPECT_DOUBLE_EQ(qelvox_gui::weight_sum_percent(mixed.layer), 100.0);
  EXPECT_EQ(qelvox_gui::weight_sum_markup(nullptr), "<span weight=\"bold\">0.0</span>");
}

TEST(LayerMixing, EntryTextsReadBackExactlyAndOnlyFinitePositiveNumbersPass) {
  // Values such as 1/3 need up to 17 significant digits, so a shorter text would fail the exact
  // comparison below.
  for (double value : {0.00123456789, 2.65, 1.0 / 3.0, 19.3, 1e-300, 123456789.123}) {
    const std::string text = qelvox_gui::exact_number_text(value);
    double back = 0;
    ASSERT_TRUE(qelvox_gui::parse_positive_number(text, back)) << text;
    EXPECT_EQ(back, value) << text;
  }
  struct Case {
    const char *text;
    bool valid;
  };
  // Blanks around a number are accepted, trailing letters are not. 250 passes because there is no
  // upper limit at 100; inf and nan are refused although C's number parser reads them.
  const Case cases[] = {{"2.65", true}, {" 1e-3 ", true}, {"250", true},  {"0", false},   {"-1", false}, {"", false},
                        {"  ", false},  {"1x", false},    {"inf", false}, {"nan", false}, {"1,5", false}};
  for (const Case &c : cases) {
    double value = 0;
    EXPECT_EQ(qelvox_gui::parse_positive_number(c.text, value), c.valid) << '"' << c.text << '"';
  }
}
