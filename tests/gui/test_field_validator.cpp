/*
 * Checks the text parsers for the ordinary input fields in tables of text and expected verdict.
 * parse_real_text and parse_count_text decide whether a text is a number at all;
 * validate_real_field adds the sign rule of the field. A refused text gives an empty optional, so
 * has_value is the verdict.
 */
#include "model/field_validator.h"

#include <gtest/gtest.h>

#include "model/change_kind.h"
#include "model/input_fields.h"

namespace {

struct RealCase {
  const char *text;
  bool valid;
};

// What a real field accepts as its text: finite decimal numbers, leading
// blanks allowed, nothing after the number.
TEST(FieldValidator, RealTextIsAFiniteDecimalNumber) {
  // strtod would take 0x10, nan and inf, so these rows show that the parser is narrower than that.
  // 1e999 is well formed but overflows a double.
  const RealCase cases[] = {
      {"2.5e-3", true}, {" 2", true},   {"2 ", false}, {"2a", false},  {"", false},     {"nan", false},
      {"inf", false},   {"-inf", false}, {"0x10", false}, {"1e999", false}, {"-0", true}, {".5", true},
      {"5.", true},     {"1e", false},  {"+3", true},  {"1,5", false}, {" ", false},
  };
  for (const RealCase &c : cases) EXPECT_EQ(parse_real_text(c.text).has_value(), c.valid) << '"' << c.text << '"';
  EXPECT_DOUBLE_EQ(*parse_real_text("2.5e-3"), 2.5e-3);
}

}  // namespace

namespace {

struct CountCase {
  const char *text;
  bool valid;
};

// Counts fill 32-bit members: above 2147483647 is no count at all.
TEST(FieldValidator, CountTextIsAPositiveIntegerThatFitsThirtyTwoBits) {
  // 2147483648 is one past the limit, and 4294967297 would become 1 if it were cut to 32 bits.
  // Unlike real fields, counts allow no leading blank or plus sign, and no leading zero.
  const CountCase cases[] = {
      {"5", true},      {"100000", true},      {"2147483647", true}, {"2147483648", false}, {"4294967297", false},
      {"05", false},    {"0", false},          {"+5", false},        {"5 ", false},         {" 5", false},
      {"", false},      {"-1", false},         {"99999999999", false},
  };
  for (const CountCase &c : cases) EXPECT_EQ(parse_count_text(c.text).has_value(), c.valid) << '"' << c.text << '"';
  EXPECT_EQ(*parse_count_text("2147483647"), 2147483647);
}

// The kind selects the field and with it the sign rule to apply.
struct RuleCase {
  int kind;
  const char *text;
  bool valid;
};

TEST(FieldValidator, EachFieldHasItsSignRule) {
  // Negative zero separates two rules: it equals 0, so a field that allows zero takes it and one
  // that must be positive refuses it. The detector zero and the orientation may be negative.
  const RuleCase cases[] = {
      {COLLIMATOR_HEIGHT, "-0", true},     {D_SAMPLE_SOURCE, "-0", false},     {COLLIMATOR_DIAMETER, "0", true},
      {COLLIMATOR_DIAMETER, "-1e-9", false}, {DETECTOR_PULSE_WIDTH, "0", false}, {DETECTOR_PULSE_WIDTH, "1e-6", true},
      {DETECTOR_ZERO, "-0.5", true},       {N_DETECTOR_ORIENTATION_Y, "-1", true}, {DETECTOR_GAIN, "2.5e-3", true},
      {DETECTOR_GAIN, "0", false},         {DETECTOR_NOISE, "nan", false},     {AREA_DETECTOR, "inf", false},
  };
  for (const RuleCase &c : cases)
    EXPECT_EQ(validate_real_field(c.kind, c.text).has_value(), c.valid) << c.kind << " \"" << c.text << '"';
}

}  // namespace
