#pragma once
// Numbers written into entries and generated files.

#include <string>

namespace qelvox_gui {

// The shortest text that reads back as exactly this double, with a point:
// what "%g" writes wherever that is exact, more digits only where it is
// not. Editing one field must not round the others, and a generated input
// must hold the value that its label claims.
std::string exact_number_text(double value);

}  // namespace qelvox_gui
