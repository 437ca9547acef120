#pragma once
// The range wizard's proposals and the checks of its range page: plain
// rules over the entries' texts.

#include <array>
#include <optional>
#include <string>

namespace qelvox_gui {

// The step added to a weight fraction (or to the sum of two fractions of
// one layer, counted twice) so that the result stays below 100: 1, else
// divided by 10 as long as sum + count x step is 100 or more. A sum that
// leaves no room (100 or more, or so close that no step of at least
// 1e-12 fits) has none: the wizard then opens with its page incomplete.
std::optional<double> weight_fraction_increment(double sum, int count);

struct RangeProposal {
  double start = 0;
  double end = 0;
  bool fits = true;  // false: no end above start is possible, end == start
};

// One parameter: end = current + 1, for a weight fraction current + the
// increment above.
RangeProposal propose_range(double current, int allowed);
// Two weight fractions of one layer: both ends get the same increment.
std::array<RangeProposal, 2> propose_same_layer_range(double current1, double current2);

// The text of a proposal: fifteen significant digits, so that 60 + 0.1
// reads 60.1 while every value of a file written with "%g" is kept.
std::string proposal_text(double value);

// Numbers as the page reads them: the whole text, with a point.
std::optional<double> parse_decimal(const std::string &text);
std::optional<long> parse_steps(const std::string &text);
// The number at the start of a #Steps text (0 when there is none), as
// the wizard takes it on finishing.
long leading_integer(const std::string &text);

struct RangeTexts {
  std::string start, end, steps;
};

// Which entries are red and whether the page may go forward. Every entry
// is checked on every change, not only the one edited.
struct RangePageCheck {
  // start1, end1, steps1, start2, end2, steps2
  std::array<bool, 6> marked{};
  bool complete = false;
};

RangePageCheck check_range_page(const RangeTexts &first, int allowed1, const std::optional<RangeTexts> &second,
                                int allowed2, bool same_layer);

}  // namespace qelvox_gui
