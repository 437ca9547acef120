#pragma once
// The detector response of every interaction order: the built-in one, or
// the entry of the user's module that options.custom_detector_response
// names (no fallback to the built-in one when the module fails).

#include "qel_data_structs.h"
#include "qel_main.h"
#include "records.h"

namespace qel_programs {

// unconvoluted: orders 0..n (slot 0 read only when zero_interactions is
// 1); escape_ratios NULL without escape peaks. False after a message.
bool convolute_all_orders(qel_inputFPtr input, double **unconvoluted, ConvolutedSpectra &convoluted,
                          const qel_main_options &options, qel_escape_ratios *escape_ratios, int n_interactions,
                          int zero_interactions);

}  // namespace qel_programs
