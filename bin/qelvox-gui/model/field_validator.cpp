/*
 * Turns typed text into numbers, or into nothing when the text does not qualify. Reals are first
 * matched against a decimal grammar and only then converted; counts are checked character by
 * character. Validating a real field adds the rule that belongs to the field's kind.
 */
#include "model/field_validator.h"

#include <glib.h>

#include <cerrno>
#include <cmath>
#include <limits>

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Whether text from start is exactly [+-] digits [. digits] [e [+-] digits]
// with at least one digit in the mantissa.
bool is_decimal_number(const std::string &text, std::size_t i) {
  const std::size_t n = text.size();
  if (i < n && (text[i] == '+' || text[i] == '-')) i++;
  std::size_t mantissa_digits = 0;
  while (i < n && is_digit(text[i])) i++, mantissa_digits++;
  if (i < n && text[i] == '.') {
    i++;
    while (i < n && is_digit(text[i])) i++, mantissa_digits++;
  }
  if (mantissa_digits == 0) return false;
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    i++;
    if (i < n && (text[i] == '+' || text[i] == '-')) i++;
    std::size_t exponent_digits = 0;
    while (i < n && is_digit(text[i])) i++, exponent_digits++;
    if (exponent_digits == 0) return false;
  }
  return i == n;
}

}  // namespace

std::optional<double> parse_real_text(const std::string &text) {
  std::size_t start = 0;
  while (start < text.size() && g_ascii_isspace(text[start])) start++;
  // The grammar check must come first: g_ascii_strtod alone would accept "nan", "inf", hexadecimal
  // text and trailing characters.
  if (!is_decimal_number(text, start)) return std::nullopt;
  errno = 0;
  const double value = g_ascii_strtod(text.c_str() + start, nullptr);
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<int32_t> parse_count_text(const std::string &text) {
  // Ten characters is the length of 2147483647, so std::stoll cannot overflow. "2147483648" gets
  // past this test and is refused by the maximum below.
  if (text.empty() || text[0] == '0' || text.size() > 10) return std::nullopt;
  for (char c : text) {
    if (!is_digit(c)) return std::nullopt;
  }
  const long long value = std::stoll(text);
  if (value > std::numeric_limits<int32_t>::max()) return std::nullopt;
  return static_cast<int32_t>(value);
}

bool real_rule_holds(FieldRule rule, double value) {
  switch (rule) {
    case FieldRule::any_real:
      return true;
    case FieldRule::positive_real:
      return value > 0;
    case FieldRule::non_negative_real:
      return value >= 0;
    // Count kinds and kinds without a field end here, so validate_real_field refuses them even
    // when the text is a good number.
    default:
      return false;
  }
}

std::optional<double> validate_real_field(int kind, const std::string &text) {
  const std::optional<double> value = parse_real_text(text);
  if (!value || !real_rule_holds(field_rule(kind), *value)) return std::nullopt;
  return value;
}
