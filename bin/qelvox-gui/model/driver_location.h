#pragma once
// Where the controls page finds the simulation driver by default.

#include <string>

namespace qelvox_gui {

// The "qelvox" installed beside the program at own_path, when it is an
// executable file; else the one the search path finds; else the bare name.
std::string default_driver_path(const std::string &own_path);

// The running program's own file, from the system's view of the process.
std::string own_program_path();

}  // namespace qelvox_gui
