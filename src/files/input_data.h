#pragma once
// Reading the input sections, shared by the input reader and the readers
// of the input embedded in output and archive files.

#include <memory>

#include <libxml/tree.h>

#include "qel_data_structs.h"

namespace qel::files {

struct InputDeleter {
  void operator()(qel_input *input) const { qel_free_input(input); }
};
using InputPtr = std::unique_ptr<qel_input, InputDeleter>;

// Fills the six parts of input from the six sections among the siblings
// starting at first; false after a message, input then untouched.
bool read_input_parts(xmlNode *first, qel_input *input);

// A new record read as read_input_parts does; with validate it must also
// pass qel_validate_input. nullptr after a message.
InputPtr read_input_record(xmlNode *first, bool validate);

}  // namespace qel::files
