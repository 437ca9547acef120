#pragma once
// The names chosen for the driver's export files.

#include <string>

namespace qelvox_gui {

// The name with the suffix appended unless it already ends in it, compared
// without regard to ASCII case (".SVG" stays as typed).
std::string with_suffix(const std::string &name, const std::string &suffix);

}  // namespace qelvox_gui
