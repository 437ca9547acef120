/* A shared library that is not a detector-response module: it lacks the
 * entry qel_detector_convolute_all_custom. */

__attribute__((visibility("default"))) int qel_some_other_entry(void) { return 42; }
