// Installation paths. There is no registry on this platform: every path is
// found relative to the installed libqelvox itself, so an installed tree and
// the staged tree inside a build directory both work without settings.

#include <dlfcn.h>
#include <glib.h>

#include <cstdio>
#include <string>

#include "qel_registry_win.h"

#ifndef QEL_SHARE_SUBDIR
#define QEL_SHARE_SUBDIR "share/qelvox"
#endif
#ifndef QEL_PLUGIN_SUBDIR
#define QEL_PLUGIN_SUBDIR "lib/qelvox"
#endif

namespace {

struct RegistryEntry {
  const char *subkey;
  const char *relative_path;  // below the installation prefix
};

constexpr RegistryEntry registry_entries[] = {
    {"data", QEL_SHARE_SUBDIR "/qelvoxdata.h5"},
    {"share", QEL_SHARE_SUBDIR},
    {"qlvo2qlvi", QEL_SHARE_SUBDIR "/qlvo2qlvi.xml"},
    {"qlvo2svg", QEL_SHARE_SUBDIR "/qlvo2svg.xml"},
    {"qlvo2spe", QEL_SHARE_SUBDIR "/qlvo2spe.xml"},
    {"qlvo2csv", QEL_SHARE_SUBDIR "/qlvo2csv.xml"},
    {"qlvo2htm", QEL_SHARE_SUBDIR "/qlvo2htm.xml"},
    {"icon", QEL_SHARE_SUBDIR "/images/qelvox-logo.png"},
    {"openclcode", QEL_SHARE_SUBDIR "/opencl"},
    {"opencllib", QEL_PLUGIN_SUBDIR},
};
constexpr int n_registry_entries = sizeof registry_entries / sizeof registry_entries[0];

// The prefix is the directory above the one holding libqelvox.
bool installation_prefix(std::string &prefix) {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void *>(&qel_registry_win_query), &info) == 0 || info.dli_fname == nullptr)
    return false;
  gchar *resolved = g_canonicalize_filename(info.dli_fname, nullptr);
  gchar *libdir = g_path_get_dirname(resolved);
  gchar *top = g_path_get_dirname(libdir);
  prefix = top;
  g_free(top);
  g_free(libdir);
  g_free(resolved);
  return true;
}

}  // namespace

extern "C" int qel_registry_win_query(int kind, char **regcontents) {
  if (kind < 0 || kind >= n_registry_entries) {
    std::fprintf(stderr, "Invalid kind in qel_registry_win_query\n");
    return 0;
  }
  const RegistryEntry &entry = registry_entries[kind];
  std::string prefix;
  if (!installation_prefix(prefix)) {
    std::fprintf(stderr, "Error opening key Software\\QEL-VOX\\%s in registry\n", entry.subkey);
    return 0;
  }
  *regcontents = g_build_filename(prefix.c_str(), entry.relative_path, nullptr);
  return 1;
}
