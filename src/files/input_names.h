#pragma once
// What the input reader and writer must agree on: the names of the
// values they exchange and the weight below which an element is none.

#include <optional>
#include <string_view>

#include "qel_data_structs.h"

namespace qel::files {

// Weight fractions (percent in the file) vanishing this far are no
// element: the writer leaves them out and the reader drops them.
inline constexpr double negligible_weight = 1e-20;

// The child elements of a vector, component by component.
inline constexpr const char *vector_components[3] = {"x", "y", "z"};

// detector_type texts, indexed by qel_detector::detector_type.
inline constexpr const char *detector_type_names[3] = {"SiLi", "Ge", "Si_SDD"};

// distribution_type texts of the line shapes that carry a scale parameter;
// a monochromatic line has none.
struct DistributionName {
  int type;
  const char *name;
};
inline constexpr DistributionName distribution_names[2] = {
    {QEL_DISCRETE_GAUSSIAN, "gaussian"},
    {QEL_DISCRETE_LORENTZIAN, "lorentzian"},
};

inline const char *distribution_name(int type) {
  for (const auto &entry : distribution_names)
    if (entry.type == type) return entry.name;
  return nullptr;
}

inline std::optional<int> distribution_type(std::string_view name) {
  for (const auto &entry : distribution_names)
    if (name == entry.name) return entry.type;
  return std::nullopt;
}

}  // namespace qel::files
