// The composition of the quantified layer from the matrix and the current
// weight fractions of the quantified elements.

#include <glib.h>
#include <gtest/gtest.h>

#include <map>
#include <numeric>
#include <vector>

#include "qel_pymca.h"

namespace {

struct Case {
  const char *name;
  std::vector<int> matrix_Z;
  std::vector<double> matrix_weights;  // need not sum to 1
  int usematrix;
  int reference;
  std::vector<int> quant_Z;
  std::vector<double> weights;
  std::map<int, double> expected;           // the new layer
  std::vector<double> expected_weights;     // the quantified weights afterwards
};

// A matrix of O and Si (with Ca where noted) and the quantified Fe, Cu, Zn.
const Case cases[] = {
    {"matrix_takes_the_rest", {8, 14}, {0.6, 0.4}, 0, 0, {26}, {0.1}, {{8, 0.54}, {14, 0.36}, {26, 0.1}}, {0.1}},
    // Weights of 0.3 + 0.5 + 0.4 exceed 1: the weights up to the largest
    // take the correction (1 - 0.4) / 0.8.
    {"rescaled_up_to_the_largest",
     {8, 14},
     {0.5, 0.5},
     0,
     0,
     {26, 29, 30},
     {0.3, 0.5, 0.4},
     {{8, 0.0}, {14, 0.0}, {26, 0.225}, {29, 0.375}, {30, 0.4}},
     {0.225, 0.375, 0.4}},
    // The reference element keeps its share of the normalised matrix, here
    // 0.3 / 0.8 of a matrix whose weights sum to 0.8; the others share
    // what is left.
    {"reference_weight_of_the_normalised_matrix",
     {8, 14},
     {0.5, 0.3},
     1,
     14,
     {26},
     {0.1},
     {{8, 0.9 - 0.375}, {14, 0.375}, {26, 0.1}},
     {0.1}},
    {"reference_with_rescaling",
     {8, 14, 20},
     {0.25, 0.5, 0.25},
     1,
     14,
     {26, 29},
     {0.4, 0.4},
     {{8, 0.0}, {14, 0.5}, {20, 0.0}, {26, 0.1}, {29, 0.4}},
     {0.1, 0.4}},
};

void PrintTo(const Case &c, std::ostream *out) { *out << c.name; }

class Composition : public testing::TestWithParam<Case> {};

TEST_P(Composition, OfTheQuantifiedLayer) {
  const Case &c = GetParam();
  std::vector<int> matrix_Z = c.matrix_Z, quant_Z = c.quant_Z;
  std::vector<double> matrix_weights = c.matrix_weights, weights = c.weights;
  qel_layer matrix{static_cast<int>(matrix_Z.size()), matrix_Z.data(), matrix_weights.data(), 2.5, 0.1};
  qel_pymca pymca{};
  pymca.usematrix = c.usematrix;
  pymca.reference = c.reference;
  pymca.z_arr_quant = quant_Z.data();
  pymca.n_z_arr_quant = static_cast<int>(quant_Z.size());
  std::vector<double> k_alpha(quant_Z.size(), 1.0), l_alpha(quant_Z.size(), 0.0);
  pymca.z_arr = quant_Z.data();
  pymca.n_peaks = static_cast<int>(quant_Z.size());
  pymca.k_alpha = k_alpha.data();
  pymca.l_alpha = l_alpha.data();

  testing::internal::CaptureStdout();
  qel_layer layer = qel_ilay_composition_pymca(&matrix, &pymca, weights.data());
  testing::internal::GetCapturedStdout();

  EXPECT_NEAR(std::accumulate(matrix_weights.begin(), matrix_weights.end(), 0.0), 1.0, 1e-12)
      << "the matrix is normalised in place";
  ASSERT_EQ(layer.n_elements, static_cast<int>(c.expected.size()));
  double sum = 0.0;
  int i = 0;
  for (auto [Z, w] : c.expected) {
    EXPECT_EQ(layer.Z[i], Z);
    EXPECT_NEAR(layer.weight[i], w, 1e-12) << Z;
    sum += layer.weight[i++];
  }
  EXPECT_NEAR(sum, 1.0, 1e-12);
  for (std::size_t j = 0; j < weights.size(); j++) EXPECT_NEAR(weights[j], c.expected_weights[j], 1e-12);
  EXPECT_DOUBLE_EQ(layer.density, 2.5);
  EXPECT_DOUBLE_EQ(layer.thickness, 0.1);
  g_free(layer.Z);
  g_free(layer.weight);
}

INSTANTIATE_TEST_SUITE_P(Cases, Composition, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

// Impossible compositions end the process with status 1.
TEST(CompositionDeathTest, ImpossibleWeightsEndTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::vector<int> matrix_Z{8, 14}, quant_Z{26, 29};
  std::vector<double> k_alpha{1.0, 1.0}, l_alpha{0.0, 0.0};
  const auto compose = [&](std::vector<double> weights, int usematrix, int reference) {
    std::vector<double> matrix_weights{0.5, 0.5};
    qel_layer matrix{2, matrix_Z.data(), matrix_weights.data(), 2.5, 0.1};
    qel_pymca pymca{};
    pymca.usematrix = usematrix;
    pymca.reference = reference;
    pymca.z_arr_quant = pymca.z_arr = quant_Z.data();
    pymca.n_z_arr_quant = pymca.n_peaks = 2;
    pymca.k_alpha = k_alpha.data();
    pymca.l_alpha = l_alpha.data();
    qel_ilay_composition_pymca(&matrix, &pymca, weights.data());
  };
  EXPECT_EXIT(compose({-0.1, 0.2}, 0, 0), testing::ExitedWithCode(1), "Negative weight fraction detected");
  EXPECT_EXIT(compose({0.1, 1.5}, 0, 0), testing::ExitedWithCode(1), "Maximum weight is above 100 %");
}

}  // namespace
