#pragma once
// The input as the readers gather it: plain C++ values that free
// themselves when a read fails half-way, turned into the C record only
// once every section has been read.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <libxml/tree.h>

#include "qel_data_structs.h"

namespace qel::files {

struct LayerData {
  std::vector<std::pair<int, double>> elements;  // atomic number, mass fraction 0..1
  double density = 0.0;
  double thickness = 0.0;
};

struct InputData {
  std::optional<qel_general> general;  // strings kept apart below
  std::string outputfile;
  std::string comments;
  std::optional<std::vector<LayerData>> layers;
  int reference_layer = 0;
  std::optional<qel_geometry> geometry;
  std::optional<std::vector<qel_energy_discrete>> discrete;
  std::vector<qel_energy_continuous> continuous;
  std::optional<std::vector<LayerData>> exc_layers;
  std::vector<LayerData> det_layers;
  std::optional<qel_detector> detector;  // crystal layers kept apart below
  std::vector<LayerData> crystal_layers;
};

// Reads the six sections among the siblings starting at first; false
// after a message.
bool read_input_sections(xmlNode *first, InputData &data);
// Fills the six parts of an input record from complete data.
void store_input(InputData &&data, qel_input *input);

}  // namespace qel::files
