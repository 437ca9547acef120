// One validity flag per typed field of the input page: 1 while the field
// holds a valid value, 0 while it does not.
#ifndef QELVOX_GUI_MODEL_FIELD_VALIDITY_H
#define QELVOX_GUI_MODEL_FIELD_VALIDITY_H

#include <array>

#include "model/change_kind.h"
#include "model/input_fields.h"

class FieldValidity {
 public:
  FieldValidity() { flags_.fill(1); }
  // The flag of a typed field's kind (and of the detector type, which is
  // never invalid); none for other kinds.
  int *flag(int kind) {
    const bool has_flag = field_rule(kind) != FieldRule::not_a_field || kind == DETECTOR_TYPE;
    return has_flag ? &flags_[kind] : nullptr;
  }
  bool all_valid() const {
    for (int value : flags_) {
      if (value != 1) return false;
    }
    return true;
  }
  void set_all_valid() { flags_.fill(1); }

 private:
  std::array<int, qel_n_change_kinds> flags_{};
};

#endif
