#include "detector_response_step.h"

#include <cstdio>

#include "detector_module.h"
#include "qel_detector.h"
#include "verbose.h"

namespace qel_programs {

namespace {

// The lowest order from the first used one whose convoluted spectrum is
// missing, or -1.
int first_missing_order(ConvolutedSpectra &convoluted, int n_interactions, int zero_interactions) {
  for (int order = zero_interactions ? 0 : 1; order <= n_interactions; order++)
    if (convoluted.slots()[order] == nullptr) return order;
  return -1;
}

bool convolute_with_module(qel_inputFPtr input, double **unconvoluted, ConvolutedSpectra &convoluted,
                           const qel_main_options &options, qel_escape_ratios *escape_ratios, int n_interactions,
                           int zero_interactions) {
  DetectorModule module;
  if (!module.load(options.custom_detector_response)) return false;
  verbose(options, "qel_detector_convolute_all_custom loaded from %s\n", options.custom_detector_response);
  auto custom = reinterpret_cast<QelDetectorConvoluteAll>(module.entry());
  custom(input, unconvoluted, convoluted.slots(), options, escape_ratios, n_interactions, zero_interactions);
  module.close();
  // The spectra are written from these slots next: a module that left one
  // empty has failed, and must not crash the program.
  const int missing = first_missing_order(convoluted, n_interactions, zero_interactions);
  if (missing >= 0) {
    std::fprintf(stderr, "%s did not fill the convoluted spectrum of interaction order %i\n",
                 options.custom_detector_response, missing);
    return false;
  }
  return true;
}

}  // namespace

bool convolute_all_orders(qel_inputFPtr input, double **unconvoluted, ConvolutedSpectra &convoluted,
                          const qel_main_options &options, qel_escape_ratios *escape_ratios, int n_interactions,
                          int zero_interactions) {
  if (options.custom_detector_response != nullptr)
    return convolute_with_module(input, unconvoluted, convoluted, options, escape_ratios, n_interactions,
                                 zero_interactions);
  qel_detector_convolute_all(input, unconvoluted, convoluted.slots(), options, escape_ratios, n_interactions,
                             zero_interactions);
  // An order the response could not make (it has said why) ends the run.
  if (first_missing_order(convoluted, n_interactions, zero_interactions) < 0) return true;
  std::fprintf(stderr, "Error in qel_detector_convolute_all\n");
  return false;
}

}  // namespace qel_programs
