#pragma once
// A user's detector-response module, opened by path for one call.

#include <gmodule.h>

#include <string>

namespace qel_programs {

class DetectorModule {
 public:
  DetectorModule() = default;
  ~DetectorModule();
  DetectorModule(const DetectorModule &) = delete;
  DetectorModule &operator=(const DetectorModule &) = delete;

  // Opens the module and looks up its entry; false after a message.
  bool load(const char *path);
  // The looked-up qel_detector_convolute_all_custom.
  void *entry() const { return entry_; }
  // Closing failures are only a warning: the run goes on.
  void close();

 private:
  GModule *module_ = nullptr;
  void *entry_ = nullptr;
  std::string path_;
};

}  // namespace qel_programs
