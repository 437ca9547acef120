// The typed fields of the input page: which member of the input each
// change kind edits, the rule its text must meet and how its value is
// written into the field.
#ifndef QELVOX_GUI_MODEL_INPUT_FIELDS_H
#define QELVOX_GUI_MODEL_INPUT_FIELDS_H

#include <cstdint>
#include <string>

#include "qel_data_structs.h"

enum class FieldRule {
  positive_count,  // a positive integer without sign, blanks or leading zeros
  any_real,
  positive_real,      // > 0
  non_negative_real,  // >= 0
  not_a_field,
};

FieldRule field_rule(int kind);
bool is_count_field(int kind);  // kinds 1 to 3
bool is_real_field(int kind);   // 14 to 24, 26 to 30, 70 to 73, 75, 76

// The member a kind edits; none for a kind of another type.
int32_t *count_member(qel_input *input, int kind);
double *real_member(qel_input *input, int kind);

// The member's value as the field shows it: "%li", "%i" or "%lg" in the
// point form, whatever the locale.
std::string field_text(qel_input *input, int kind);

#endif
