/*
 * Turns seconds into a clock text: 3725.9 gives 01:02:05, while negative, infinite or NaN input
 * gives 00:00:00.
 */
#include "elapsed_time.h"

#include <cmath>
#include <cstdio>

namespace qelvox_gui {

std::string format_elapsed_time(double seconds) {
  long long whole = std::isfinite(seconds) && seconds > 0 ? static_cast<long long>(seconds) : 0;
  char text[48];
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", whole / 3600, whole % 3600 / 60, whole % 60);
  return text;
}

}  // namespace qelvox_gui
