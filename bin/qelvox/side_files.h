#pragma once
// The SPE and CSV spectrum files that qelvox writes itself from the
// engine's arrays. They are written through the library's atomic file, as
// every other file of a run.

#include <string>
#include <string_view>

namespace qelvox_driver {

struct Calibration {
  double gain;  // keV per channel
  double zero;  // keV
};

// One spectrum of nchannels values in the SPE format.
std::string spe_text(const double *spectrum, int nchannels, Calibration calibration);

// One line per channel: channel, energy, then one value per order
// first_order..last_order taken from spectra[order].
std::string csv_text(const double *const *spectra, int first_order, int last_order, int nchannels,
                     Calibration calibration);

// "<prefix>_<order>.spe", however long the prefix.
std::string spe_file_name(const std::string &prefix, int order);

}  // namespace qelvox_driver
