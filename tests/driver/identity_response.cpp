// A detector-response module for the driver tests: the "response" copies
// each unconvoluted spectrum unchanged, so the convoluted side files must
// equal the unconvoluted ones. It also notes how it was called in the file
// that QEL_TEST_RESPONSE_LOG names, and with QEL_TEST_RESPONSE_EMPTY set
// it leaves every slot empty, as a broken module would.

#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "qel_detector.h"

extern "C" __attribute__((visibility("default"))) void qel_detector_convolute_all_custom(
    qel_inputFPtr input, double **channels_unconv, double **channels_conv, qel_main_options options,
    qel_escape_ratios *escape_ratios, int n_interactions, int zero_interactions) {
  const int nchannels = qel_detector_get_nchannels(input);
  if (const char *log = std::getenv("QEL_TEST_RESPONSE_LOG")) {
    if (FILE *f = std::fopen(log, "w")) {
      std::fprintf(f, "n=%i zero=%i escape_ratios=%s escape_peaks=%i nchannels=%i\n", n_interactions,
                   zero_interactions, escape_ratios != nullptr ? "given" : "none", options.use_escape_peaks,
                   nchannels);
      std::fclose(f);
    }
  }
  if (std::getenv("QEL_TEST_RESPONSE_EMPTY") != nullptr) return;
  for (int order = zero_interactions ? 0 : 1; order <= n_interactions; order++)
    channels_conv[order] = static_cast<double *>(g_memdup2(channels_unconv[order], sizeof(double) * nchannels));
}
