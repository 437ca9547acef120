/*
 * Sorts paths into kinds by comparing their last characters, and extracts the final path
 * component; neither touches the file system.
 */
#include "model/file_names.h"

#include <glib.h>

namespace {

bool ends_with_no_case(const std::string &path, const std::string &ending) {
  if (path.size() < ending.size()) return false;
  return g_ascii_strcasecmp(path.c_str() + path.size() - ending.size(), ending.c_str()) == 0;
}

}  // namespace

QelFileKind qel_file_kind_by_name(const std::string &path) {
  if (ends_with_no_case(path, ".qlvi")) return QelFileKind::input;
  if (ends_with_no_case(path, ".qlvo")) return QelFileKind::output;
  if (ends_with_no_case(path, ".qlva")) return QelFileKind::archive;
  return QelFileKind::other;
}

std::string qel_base_name(const std::string &path) {
  // GLib allocates the result, hence the copy and the free. An empty path gives ".", not empty
  // text.
  gchar *base = g_path_get_basename(path.c_str());
  std::string result(base);
  g_free(base);
  return result;
}
