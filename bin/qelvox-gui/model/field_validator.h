// Reading the text of a typed field. Only what a user can mean as a
// number of the field's kind is accepted: finite decimal reals, and counts
// that fit the input's 32-bit members.
#ifndef QELVOX_GUI_MODEL_FIELD_VALIDATOR_H
#define QELVOX_GUI_MODEL_FIELD_VALIDATOR_H

#include <cstdint>
#include <optional>
#include <string>

#include "model/input_fields.h"

// A real number in decimal notation with an optional exponent; leading
// blanks are allowed, anything after the number is not. "nan", "inf",
// hexadecimal text and values beyond the double range are refused.
std::optional<double> parse_real_text(const std::string &text);

// A positive count: digits without sign, blanks or leading zero, at most
// 2147483647.
std::optional<int32_t> parse_count_text(const std::string &text);

bool real_rule_holds(FieldRule rule, double value);

// The value the field's text stands for, when valid under the kind's rule.
std::optional<double> validate_real_field(int kind, const std::string &text);

#endif
