#pragma once
// The SPE and CSV spectrum files that qelvox writes itself from the
// engine's arrays, and the file that replaces its target only once it has
// been written completely.

#include <string>
#include <string_view>

namespace qelvox_driver {

// Bytes go to a temporary file beside the target; commit renames it over
// the target. Until then (and after any failure) a file that stood at the
// target stays untouched; an uncommitted temporary is removed.
class ReplacingFile {
 public:
  explicit ReplacingFile(std::string target) : target_(std::move(target)) {}
  ~ReplacingFile();
  ReplacingFile(const ReplacingFile &) = delete;
  ReplacingFile &operator=(const ReplacingFile &) = delete;

  // Creates the temporary file; false when the directory takes no file.
  bool open();
  bool write(std::string_view text);
  // Flushes, closes and renames; false when any step failed.
  bool commit();

  const std::string &target() const { return target_; }

 private:
  void discard();

  std::string target_;
  std::string temporary_;
  int fd_ = -1;
  bool failed_ = false;
};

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
