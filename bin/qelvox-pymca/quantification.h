#pragma once
// Quantification of a PyMca fit by repeated simulation, or one simulation
// of the fit's spectrometer, and the files that result.

#include "pymca_options.h"

namespace qelvox_pymca {

// True when the output file and every requested side file were written.
// Failures have been reported; nothing is written before the last
// simulation, so a failed quantification leaves no output file.
bool run_quantification(Settings &settings);

}  // namespace qelvox_pymca
