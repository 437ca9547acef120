// A loadable module without the detector-response entry.

extern "C" __attribute__((visibility("default"))) int qel_detector_convolute_all_elsewhere(void) { return 0; }
