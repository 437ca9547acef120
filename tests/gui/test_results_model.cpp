// The plain rules of the results page: tick steps, label decimals and
// styles, the pointer's channel, the colours and labels of the orders, and
// the line table of an output record with its show boxes.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "model/line_table.h"
#include "model/plot_axes.h"
#include "model/tickstep.h"

namespace {

// The step follows from the first digit of the range. A range of 7.3 holds 1 seven times and takes
// it; 25 holds 10 only twice and takes half of it, 5; 1.5 holds 1 once and takes a fifth, 0.2.
TEST(TickStep, PowerOfTenFittingThreeToNineTimesOrAFifthOrHalfOfOne) {
  struct Case {
    double range;
    double step;
  };
  const Case cases[] = {{7.3, 1},      {1.5, 0.2},  {25, 5},  {0.0042, 0.001},
                        {40.96, 10},   {10, 2},     {1e-10, 2e-11}, {3, 1}, {9.99, 1}, {2e5, 5e4}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.range);
    EXPECT_NEAR(get_tickstep(0, c.range), c.step, 1e-12 * c.step);
    // Only the width of the range counts.
    EXPECT_NEAR(get_tickstep(100, 100 + c.range), c.step, 1e-9 * c.step);
  }
}

// Feeds ranges that have no sensible step: too small, empty, reversed, infinite or not a number.
// Each must still give a finite, positive step, since callers space their ticks by it.
TEST(TickStep, RangesWithoutAStepReturnPromptly) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const auto start = std::chrono::steady_clock::now();
  for (double range : {5e-11, 0.0, -1.0, inf, -inf, nan}) {
    SCOPED_TRACE(range);
    const double step = get_tickstep(0, range);
    EXPECT_TRUE(std::isfinite(step) && step > 0) << step;
  }
  // An infinite width gets the same fallback step as an empty one.
  EXPECT_EQ(get_tickstep(-inf, inf), get_tickstep(0, 0));
  // A range near the largest double still finds its power of ten.
  EXPECT_NEAR(get_tickstep(0, 1e308), 2e307, 1e295);
  // Bounds the time, as a search that scales by ten would never end on infinity or zero.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

// The limits belong to the coarser side: a width of exactly 0.5 takes one decimal and exactly 5
// takes none, while 0.3 needs two.
TEST(PlotAxes, BottomLabelDecimalsFollowTheZoomWidth) {
  const std::pair<double, int> cases[] = {{0.004, 4}, {0.005, 3}, {0.03, 3}, {0.3, 2}, {0.5, 1},
                                          {4, 1},     {5, 0},     {10, 0},   {40.96, 0}};
  for (auto [width, decimals] : cases) EXPECT_EQ(qelvox_gui::energy_label_decimals(width), decimals) << width;
}

// Tests just below the limit and right on it; 1e5 itself is already exponential, with a smaller
// font for the longer labels.
TEST(PlotAxes, IntensityLabelsTurnExponentialFromOneHundredThousand) {
  const auto plain = qelvox_gui::intensity_labels(99999.9);
  EXPECT_FALSE(plain.exponential);
  EXPECT_EQ(plain.decimals, 0);
  EXPECT_EQ(plain.font_size, 20);
  const auto exponential = qelvox_gui::intensity_labels(1e5);
  EXPECT_TRUE(exponential.exponential);
  EXPECT_EQ(exponential.decimals, 1);
  EXPECT_EQ(exponential.font_size, 16);
}

// The channel is (energy - zero) / gain with the fraction cut off: 1.005 / 0.01 = 100.5 gives 100.
TEST(PlotAxes, PointerEnergyGivesTheChannelTruncatedTowardZero) {
  EXPECT_EQ(qelvox_gui::channel_of_energy(1.005, 0, 0.01), 100);
  EXPECT_EQ(qelvox_gui::channel_of_energy(40.95, 0, 0.02), 2047);
  EXPECT_EQ(qelvox_gui::channel_of_energy(0.015, 0.02, 0.01), 0);  // -0.5 truncates to 0
  // (0.005 - 0.02) / 0.01 = -1.5, which truncates to -1 and not down to -2.
  EXPECT_EQ(qelvox_gui::channel_of_energy(0.005, 0.02, 0.01), -1);
  // A gain of zero would divide by zero, so it gives channel 0.
  EXPECT_EQ(qelvox_gui::channel_of_energy(1.0, 0, 0), 0);
  // The quotient of 1e303 fits no integer, and converting it would be undefined; the answer is 0
  // as well.
  EXPECT_EQ(qelvox_gui::channel_of_energy(1e300, 0, 1e-3), 0);
}

// The colour depends on the distance from the first order shown, so order 1 is red after order 0
// but blue when it comes first. From the seventh curve on the colour stays black.
TEST(PlotAxes, OrderColoursCountFromTheFirstOrderShown) {
  const std::vector<std::string> from_zero{"blue", "red", "green", "purple", "yellow"};
  for (int i = 0; i <= 4; i++) EXPECT_EQ(qelvox_gui::order_colour_name(i, 0), from_zero[i]);
  const std::vector<std::string> from_one{"blue", "red", "green", "purple", "yellow", "pink", "black", "black"};
  for (int i = 1; i <= 8; i++) EXPECT_EQ(qelvox_gui::order_colour_name(i, 1), from_one[i - 1]);
  EXPECT_EQ(qelvox_gui::order_label(0), "0 interactions");
  EXPECT_EQ(qelvox_gui::order_label(1), "1 interaction");
  EXPECT_EQ(qelvox_gui::order_label(2), "2 interactions");
}

// A record with both histories, built by hand: the brute-force one wins
// when it holds entries, else the variance-reduction one is shown.
struct Histories {
  // The members point at the ones declared before them, so their order matters, and a copy would
  // still point into the original. The counts add up: 90 + 10 = 100 for KL3, and 100 + 20 = 120
  // for the element.
  qel_counts fe_ka_orders[2] = {{90, 1}, {10, 2}};
  qel_fluorescence_line fe_lines[2] = {{"KL3", 6.404, 100, 2, fe_ka_orders}, {"KM3", 7.058, 20, 0, nullptr}};
  qel_fluorescence_line_counts brute[1] = {{26, 120, 2, fe_lines}};
  qel_fluorescence_line cu_lines[1] = {{"KL2", 8.028, 5, 0, nullptr}};
  qel_fluorescence_line_counts var_red[1] = {{29, 5, 1, cu_lines}};
  qel_output output{};
};

TEST(LineTable, RowsOfTheBruteForceHistoryElseTheVarianceReductionOne) {
  Histories h;
  h.output.brute_force_history = h.brute;
  h.output.nbrute_force_history = 1;
  h.output.var_red_history = h.var_red;
  h.output.nvar_red_history = 1;
  auto rows = qelvox_gui::line_table_rows(h.output);
  ASSERT_EQ(rows.size(), 1u);
  // The record holds only the atomic number 26; the symbol is derived from it.
  EXPECT_EQ(rows[0].symbol, "Fe");
  EXPECT_EQ(rows[0].total_counts, 120);
  ASSERT_EQ(rows[0].lines.size(), 2u);
  EXPECT_EQ(rows[0].lines[0].name, "KL3");
  EXPECT_EQ(rows[0].lines[0].energy_kev, 6.404);
  ASSERT_EQ(rows[0].lines[0].orders.size(), 2u);
  EXPECT_EQ(rows[0].lines[0].orders[1].order, 2);
  EXPECT_EQ(rows[0].lines[0].orders[1].counts, 10);
  EXPECT_TRUE(rows[0].lines[1].orders.empty());

  // The pointer stays set and only the count drops to zero, so it is the count that must decide.
  h.output.nbrute_force_history = 0;
  rows = qelvox_gui::line_table_rows(h.output);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].symbol, "Cu");

  h.output.nvar_red_history = 0;
  EXPECT_TRUE(qelvox_gui::line_table_rows(h.output).empty());
}

// The state is consistent when all lines agree, shown or hidden. A click result is fed back as the
// next state, which checks the whole cycle from mixed to all, to none and to all again.
TEST(LineTable, ElementBoxIsMixedWhileOnlySomeLinesAreShown) {
  using qelvox_gui::element_show;
  EXPECT_FALSE(element_show({false, false, false}).shown);
  EXPECT_TRUE(element_show({false, false, false}).consistent);
  EXPECT_TRUE(element_show({true, true, true}).shown);
  EXPECT_TRUE(element_show({true, true, true}).consistent);
  EXPECT_FALSE(element_show({true, false, true}).consistent);

  // Clicking a mixed element shows all its lines, clicking again hides them.
  auto lines = qelvox_gui::lines_after_element_click(element_show({true, false, true}), 3);
  EXPECT_EQ(lines, std::vector<bool>(3, true));
  lines = qelvox_gui::lines_after_element_click(element_show(lines), 3);
  EXPECT_EQ(lines, std::vector<bool>(3, false));
  lines = qelvox_gui::lines_after_element_click(element_show(lines), 3);
  EXPECT_EQ(lines, std::vector<bool>(3, true));
}

}  // namespace
