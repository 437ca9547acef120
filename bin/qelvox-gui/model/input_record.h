// Owning handles of the core library's input records.
#ifndef QELVOX_GUI_MODEL_INPUT_RECORD_H
#define QELVOX_GUI_MODEL_INPUT_RECORD_H

#include <memory>

#include "qel_data_structs.h"

// Lets unique_ptr release a record through the library's own function instead of delete.
struct InputRecordDeleter {
  void operator()(qel_input *input) const {
    if (input != nullptr) qel_free_input(input);
  }
};
using InputPtr = std::unique_ptr<qel_input, InputRecordDeleter>;

// The handle owns whatever the library stores in copy; starting from null makes it empty if
// nothing is stored.
inline InputPtr qel_copy_input_ptr(qel_input *input) {
  qel_input *copy = nullptr;
  qel_copy_input(input, &copy);
  return InputPtr(copy);
}

inline InputPtr qel_empty_input_ptr() { return InputPtr(qel_init_empty_input()); }

#endif
