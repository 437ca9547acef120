// A loadable module whose initialisation ends the process that loads it:
// merely browsing a folder that holds it must not load it.

#include <cstdlib>

namespace {

__attribute__((constructor)) void abort_when_loaded() { std::abort(); }

}  // namespace

extern "C" __attribute__((visibility("default"))) void qel_detector_convolute_all_custom() {}
