/*
 * Turns the texts of up to two scanned parameters into red marks and a go-forward flag, and works
 * out the ranges to propose at the start. For a check, each text is parsed strictly, its value
 * tested against the parameter's flags, then start against end, and last the two ends against each
 * other when both are fractions of one layer. Each later test runs only when the earlier ones
 * passed. Nothing is kept between calls.
 */
#include "batch_ranges.h"

#include <glib.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "parameter_tree.h"

namespace qelvox_gui {

namespace {

constexpr double smallest_increment = 1e-12;

// The flags are tried in order and the first one set decides. A fraction of 100 is refused as a
// start because no valid end could lie above it.
bool start_valid(double value, int allowed) {
  if (allowed & PARAMETER_STRICT_POSITIVE) return value > 0;
  if (allowed & PARAMETER_POSITIVE) return value >= 0;
  if (allowed & PARAMETER_WEIGHT_FRACTION) return value >= 0 && value < 100;
  return true;
}

// Zero is refused under PARAMETER_POSITIVE, unlike for a start, since an end must exceed a start
// of at least 0.
bool end_valid(double value, int allowed) {
  if (allowed & PARAMETER_STRICT_POSITIVE) return value > 0;
  if (allowed & PARAMETER_POSITIVE) return value > 0;
  if (allowed & PARAMETER_WEIGHT_FRACTION) return value >= 0 && value <= 100;
  return true;
}

// When valid is true, end holds a value; check_range_page dereferences it on that promise.
struct ParameterCheck {
  bool start_marked = false, end_marked = false, steps_marked = false;
  bool valid = false;
  std::optional<double> end;
};

ParameterCheck check_parameter(const RangeTexts &texts, int allowed) {
  ParameterCheck check;
  std::optional<double> start = parse_decimal(texts.start);
  std::optional<double> end = parse_decimal(texts.end);
  std::optional<long> steps = parse_steps(texts.steps);
  check.start_marked = !start || !start_valid(*start, allowed);
  check.end_marked = !end || !end_valid(*end, allowed);
  check.steps_marked = !steps;
  // Order is compared only when both values passed alone, so neither dereference can hit an empty
  // optional. Equal values count as wrong: 5 to 5 marks both entries.
  if (!check.start_marked && !check.end_marked && !(*end > *start)) check.start_marked = check.end_marked = true;
  check.valid = !check.start_marked && !check.end_marked && !check.steps_marked;
  check.end = end;
  return check;
}

}  // namespace

// For sum 99.5 and count 1, a step of 1 gives 100.5, so 0.1 is tried and 99.6 fits.
std::optional<double> weight_fraction_increment(double sum, int count) {
  double increment = 1.0;
  while (sum + count * increment >= 100.0) {
    increment /= 10.0;
    if (increment < smallest_increment) return std::nullopt;
  }
  return increment;
}

RangeProposal propose_range(double current, int allowed) {
  if (!(allowed & PARAMETER_WEIGHT_FRACTION)) return {current, current + 1.0, true};
  std::optional<double> increment = weight_fraction_increment(current, 1);
  if (!increment) return {current, current, false};
  return {current, current + *increment, true};
}

// Count is 2 because both ends grow: 60 and 39 become 60.1 and 39.1, together 99.2.
std::array<RangeProposal, 2> propose_same_layer_range(double current1, double current2) {
  std::optional<double> increment = weight_fraction_increment(current1 + current2, 2);
  if (!increment) return {{{current1, current1, false}, {current2, current2, false}}};
  return {{{current1, current1 + *increment, true}, {current2, current2 + *increment, true}}};
}

std::string proposal_text(double value) {
  char buffer[G_ASCII_DTOSTR_BUF_SIZE];
  g_ascii_formatd(buffer, sizeof buffer, "%.15g", value);
  return buffer;
}

std::optional<double> parse_decimal(const std::string &text) {
  if (text.empty()) return std::nullopt;
  char *end = nullptr;
  errno = 0;
  double value = g_ascii_strtod(text.c_str(), &end);
  // The finite test catches "inf" and "nan", which parse without a range error.
  if (end == text.c_str() || *end != '\0' || errno == ERANGE || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<long> parse_steps(const std::string &text) {
  if (text.empty()) return std::nullopt;
  char *end = nullptr;
  errno = 0;
  long value = std::strtol(text.c_str(), &end, 10);
  if (end == text.c_str() || *end != '\0' || errno == ERANGE || value <= 0 || value > INT_MAX) return std::nullopt;
  return value;
}

// Unlike parse_steps this accepts trailing text, so "12abc" gives 12.
long leading_integer(const std::string &text) {
  errno = 0;
  long value = std::strtol(text.c_str(), nullptr, 10);
  if (errno == ERANGE || value > INT_MAX || value < INT_MIN) return 0;
  return value;
}

RangePageCheck check_range_page(const RangeTexts &first, int allowed1, const std::optional<RangeTexts> &second,
                                int allowed2, bool same_layer) {
  RangePageCheck page;
  ParameterCheck one = check_parameter(first, allowed1);
  page.marked[0] = one.start_marked;
  page.marked[1] = one.end_marked;
  page.marked[2] = one.steps_marked;
  bool valid = one.valid;
  if (second) {
    ParameterCheck two = check_parameter(*second, allowed2);
    page.marked[3] = two.start_marked;
    page.marked[4] = two.end_marked;
    page.marked[5] = two.steps_marked;
    valid = valid && two.valid;
    // Ends of 70 and 40 fail with 110, while exactly 100 passes. Testing the ends suffices, as
    // each start is lower.
    if (valid && same_layer && *one.end + *two.end > 100.0) {
      page.marked[0] = page.marked[1] = page.marked[3] = page.marked[4] = true;
      valid = false;
    }
  }
  page.complete = valid;
  return page;
}

}  // namespace qelvox_gui
