/* An example of a user's detector-response module: the engine's own
 * response of every order, plus a flat background of one count in every
 * channel at or above 1 keV, as electronic noise might add. It uses only
 * what libqelvox exports for modules: the per-spectrum convolution and the
 * detector's channel count, gain and zero. Its spectra come from malloc;
 * the caller releases them with qel_deallocate like the engine's own. */

#include <stdlib.h>
#include <string.h>

#include "qel_detector.h"

#define EXAMPLE_BACKGROUND 1.0
#define EXAMPLE_LOWEST_ENERGY 1.0 /* keV */

__attribute__((visibility("default"))) void qel_detector_convolute_all_custom(
    qel_inputFPtr input, double **channels_noconv, double **channels_conv, struct qel_main_options options,
    struct qel_escape_ratios *escape_ratios, int n_interactions_all, int zero_inter) {
  const int nchannels = qel_detector_get_nchannels(input);
  const double gain = qel_detector_get_gain(input);
  const double zero = qel_detector_get_zero(input);
  for (int k = zero_inter == 1 ? 0 : 1; k <= n_interactions_all; k++) {
    double *engine = NULL;
    qel_detector_convolute(input, channels_noconv[k], &engine, options, escape_ratios, k);
    double *spectrum = malloc(sizeof(double) * (size_t)(nchannels > 0 ? nchannels : 1));
    if (spectrum == NULL) abort();
    memcpy(spectrum, engine, sizeof(double) * (size_t)nchannels);
    qel_deallocate(engine);
    for (int c = 0; c < nchannels; c++) {
      if (c * gain + zero >= EXAMPLE_LOWEST_ENERGY) spectrum[c] += EXAMPLE_BACKGROUND;
    }
    channels_conv[k] = spectrum;
  }
}
