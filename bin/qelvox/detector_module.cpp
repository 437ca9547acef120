/*
 * Loads a shared library named at run time and finds the detector convolution routine in it.
 * load() drops any earlier module, opens the new one and sets entry_ only once the symbol is
 * found. After a failed lookup the module stays open until the next load() or the destructor, both
 * of which go through close().
 */
#include "detector_module.h"

#include <cstdio>

namespace qelvox_driver {

DetectorModule::~DetectorModule() { close(); }

bool DetectorModule::load(const char *path) {
  close();
  path_ = path;
  if (!g_module_supported()) {
    std::fprintf(stderr, "No module support on this platform: cannot use custom detector convolution routine\n");
    return false;
  }
  module_ = g_module_open(path, static_cast<GModuleFlags>(0));
  if (module_ == nullptr) {
    std::fprintf(stderr, "Could not open %s: %s\n", path, g_module_error());
    return false;
  }
  gpointer symbol = nullptr;
  const gboolean found = g_module_symbol(module_, "qel_detector_convolute_all_custom", &symbol);
  if (!found || symbol == nullptr) {
    std::fprintf(stderr, "Error retrieving qel_detector_convolute_all_custom in %s: %s\n", path,
                 found ? "symbol is NULL" : g_module_error());
    return false;
  }
  entry_ = symbol;
  return true;
}

void DetectorModule::close() {
  entry_ = nullptr;
  if (module_ == nullptr) return;
  if (!g_module_close(module_))
    std::fprintf(stderr, "Warning: could not close module %s: %s\n", path_.c_str(), g_module_error());
  module_ = nullptr;
}

}  // namespace qelvox_driver
