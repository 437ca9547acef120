/*
 * Checks the name's length before comparing its tail, since the unsigned offset would wrap for a
 * name shorter than the suffix.
 */
#include "export_names.h"

#include <glib.h>

namespace qelvox_gui {

std::string with_suffix(const std::string &name, const std::string &suffix) {
  if (name.size() >= suffix.size() &&
      g_ascii_strcasecmp(name.c_str() + (name.size() - suffix.size()), suffix.c_str()) == 0)
    return name;
  return name + suffix;
}

}  // namespace qelvox_gui
