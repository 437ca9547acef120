#pragma once
// The input files of a one-file batch: one per grid point of one or two
// scanned values, written from the input record's own serialisation (the
// text the tree's XPaths were counted on) into a private directory.

#include <optional>
#include <string>
#include <vector>

#include "qel_data_structs.h"

namespace qelvox_gui {

struct ScannedValue {
  std::string xpath;
  int allowed = 0;  // flags of the tree row (PARAMETER_WEIGHT_FRACTION rescales its layer)
  double start = 0;
  double end = 0;
  int nsteps = 0;  // 0: the value stays at start
};

// start + i (end - start) / nsteps, the value of step i; with 0 steps or
// start == end the start itself, without dividing.
double scan_value(double start, double end, int nsteps, int i);


struct BatchFiles {
  // Both indexed i (nsteps2 + 1) + j, generated with i outer, j inner.
  std::vector<std::string> inputs;
  std::vector<std::string> outputs;
};

// Writes the files for the record into directory, named
// qel_<pid>_<i>_<j>.qlvi and .qlvo. On failure returns false with the
// text of the error dialog in error; the files written before stay.
// display_name names the input in the "Could not read file" message.
bool generate_batch_inputs(const qel_input &input, const std::string &display_name, const ScannedValue &first,
                           const std::optional<ScannedValue> &second, const std::string &directory, int pid,
                           BatchFiles &files, std::string &error);

// The text of the one node that xpath selects in the record's
// serialisation, read as a number; none when it does not select exactly
// one node. Message on standard error as the wizard gives it.
std::optional<double> serialised_value(const std::string &serialised, const std::string &xpath);
// Whether two XPaths name weight fractions of one layer (one grandparent
// node) of the serialisation.
bool same_layer_in_serialisation(const std::string &serialised, const std::string &xpath1, const std::string &xpath2);
// The record's serialisation (qel_write_input_xml_to_string); empty when
// the record cannot be written.
std::string serialise_input(const qel_input &input);

}  // namespace qelvox_gui
