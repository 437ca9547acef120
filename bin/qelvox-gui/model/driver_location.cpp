/*
 * Looks for the driver in two places before falling back to a bare name, turning each string GLib
 * allocates into a std::string on the way.
 */
#include "driver_location.h"

#include <glib.h>

namespace qelvox_gui {

namespace {

// Takes ownership of the GLib string and frees it. A null becomes empty text, which is how a
// failed search reaches the callers.
std::string take(gchar *text) {
  std::string result = text ? text : "";
  g_free(text);
  return result;
}

bool is_executable_file(const std::string &path) {
  return g_file_test(path.c_str(), G_FILE_TEST_IS_REGULAR) && g_file_test(path.c_str(), G_FILE_TEST_IS_EXECUTABLE);
}

}  // namespace

std::string default_driver_path(const std::string &own_path) {
  if (!own_path.empty()) {
    std::string directory = take(g_path_get_dirname(own_path.c_str()));
    std::string beside = take(g_build_filename(directory.c_str(), "qelvox", nullptr));
    if (is_executable_file(beside)) return beside;
  }
  std::string in_path = take(g_find_program_in_path("qelvox"));
  return in_path.empty() ? "qelvox" : in_path;
}

std::string own_program_path() { return take(g_file_read_link("/proc/self/exe", nullptr)); }

}  // namespace qelvox_gui
