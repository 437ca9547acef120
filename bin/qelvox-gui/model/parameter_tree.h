#pragma once
// The rows of the input parameter tree that batch mode offers for
// scanning, and the rules for choosing one or two of them.

#include <string>
#include <vector>

#include "qel_data_structs.h"

// Allowed-value flags of a row (a bit set).
enum {
  PARAMETER_DOUBLE = 1,
  PARAMETER_INT = 2,
  PARAMETER_LONG = 4,
  PARAMETER_STRICT_POSITIVE = 8,
  PARAMETER_POSITIVE = 16,
  PARAMETER_WEIGHT_FRACTION = 32,
};

namespace qelvox_gui {

struct ParameterRow {
  int parent = -1;  // index of the parent row, -1 for a top-level group
  std::string label;
  std::string value;  // empty for group rows
  bool selectable = false;
  std::string xpath;  // absolute, 1-based indices, in the input's serialised form
  int allowed = 0;
};

// Every row of the tree in display order (a parent before its children).
// The XPaths count elements, layers and lines as the input record holds
// them, which is how qel_write_input_xml_to_string writes it; build the
// rows from a record read back from that text, so that nothing the writer
// leaves out is counted.
std::vector<ParameterRow> parameter_tree_rows(const qel_input &input);

// What the selection rules need of one selected row.
struct SelectedParameter {
  bool selectable = false;
  int allowed = 0;
  std::string layer;       // the row two levels up (its tree path), empty when there is none
  int layer_children = 0;  // that row's number of children
};

enum class SelectionVerdict {
  accept,
  refuse,              // OK stays off, nothing to say
  too_many_rows,       // "Please select either one or two rows."
  same_layer_too_few,  // "When selecting two weight fractions within the same layer, ..."
};

SelectionVerdict judge_parameter_selection(const std::vector<SelectedParameter> &rows);

}  // namespace qelvox_gui
