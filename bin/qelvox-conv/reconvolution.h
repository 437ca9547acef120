#pragma once
// The raw spectra of an output file convoluted anew with the detector type
// and pulse width of an input file, written as a new output file.

#include "conv_options.h"

namespace qelvox_conv {

// True when the new output file has been written; failures have been
// reported on standard error.
bool run_reconvolution(Settings &settings);

}  // namespace qelvox_conv
