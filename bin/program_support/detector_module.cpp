/*
 * Checks a module file through the library, opens it with GModule and holds its entry address.
 * That address is valid only while the module stays open, so calls through it must end before
 * close, which the destructor and every new load also run.
 */
#include "detector_module.h"

#include <cstdio>

#include "qel_detector.h"

namespace qel_programs {

DetectorModule::~DetectorModule() { close(); }

bool DetectorModule::load(const char *path) {
  close();
  // Set after close, whose warning still needs the previous path; null becomes an empty path.
  path_ = path != nullptr ? path : "";
  // The library's check reports every way a module can fail to serve.
  if (qel_check_detector_convolute_plugin(const_cast<char *>(path_.c_str())) != 1) return false;
  module_ = g_module_open(path_.c_str(), static_cast<GModuleFlags>(0));
  gpointer symbol = nullptr;
  if (module_ == nullptr || !g_module_symbol(module_, "qel_detector_convolute_all_custom", &symbol) ||
      symbol == nullptr) {
    std::fprintf(stderr, "Could not open %s: %s\n", path_.c_str(), g_module_error());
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

}  // namespace qel_programs
