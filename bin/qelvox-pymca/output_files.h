#pragma once
// The SPE and CSV files of a quantification, written from the engine's
// arrays of the last simulation.

#include "qelvox/side_files.h"

namespace qelvox_pymca {

// Prefixes (SPE: one file per order) and file names; nullptr when not asked.
struct SpectrumFiles {
  const char *spe_noconv;
  const char *spe_conv;
  const char *csv_noconv;
  const char *csv_conv;
};

struct Spectra {
  double *const *unconvoluted;  // per order
  double *const *convoluted;    // per order
  int first_order;
  int last_order;
  int nchannels;
  qelvox_driver::Calibration calibration;
};

// The convoluted spectrum as an SPE file without calibration block.
std::string convoluted_spe_text(const double *spectrum, int nchannels);

// CSV files are claimed first, so that an unwritable one ends the run before
// any SPE file is written; their content follows the SPE files. Each file
// replaces its target only once complete. False after the file's reason and
// "Could not write to <file>" on standard output.
bool write_spectrum_files(const SpectrumFiles &files, const Spectra &spectra, bool verbose);

}  // namespace qelvox_pymca
