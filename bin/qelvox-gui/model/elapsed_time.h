#pragma once
// The time stamp of a log entry: whole seconds since the run started.

#include <string>

namespace qelvox_gui {

// "HH:MM:SS" from the elapsed time, truncated to whole seconds; hours take
// as many digits as they need.
std::string format_elapsed_time(double seconds);

}  // namespace qelvox_gui
