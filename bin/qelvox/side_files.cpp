// SPE and CSV files, written with a point as decimal separator (the
// driver sets a locale that uses one).

#include "side_files.h"

#include <cstdio>

namespace qelvox_driver {

namespace {

// printf-style formatting into a std::string.
template <typename... Values>
void append_formatted(std::string &text, const char *format, Values... values) {
  // Most values fit in 64 bytes, so one pass is usually enough. snprintf returns the length it
  // needed without the terminator, so a result of 64 or more means the buffer holds a truncated
  // text and the values are formatted again at full size.
  char buffer[64];
  const int length = std::snprintf(buffer, sizeof buffer, format, values...);
  if (length < 0) return;
  if (static_cast<std::size_t>(length) < sizeof buffer) {
    text.append(buffer, static_cast<std::size_t>(length));
    return;
  }
  // The extra byte takes the terminating NUL, which the append below leaves out.
  std::string wide(static_cast<std::size_t>(length) + 1, '\0');
  std::snprintf(wide.data(), wide.size(), format, values...);
  text.append(wide.data(), static_cast<std::size_t>(length));
}

}  // namespace

std::string spe_text(const double *spectrum, int nchannels, Calibration calibration) {
  std::string text = "$SPEC_ID:\n\n$MCA_CAL:\n2\n";
  append_formatted(text, "%g %g\n\n", calibration.zero, calibration.gain);
  text += "$DATA:\n";
  append_formatted(text, "0\t%i\n", nchannels - 1);
  for (int j = 0; j < nchannels; j++) {
    append_formatted(text, "%g", spectrum[j]);
    // Eight values share a line: j = 7 ends the first and j = 8 begins the second.
    text += (j + 1) % 8 == 0 ? "\n" : "     ";
  }
  return text;
}

std::string csv_text(const double *const *spectra, int first_order, int last_order, int nchannels,
                     Calibration calibration) {
  std::string text;
  for (int j = 0; j < nchannels; j++) {
    // With gain 0.02 and zero 0.1, channel 50 is printed as 50,1.1.
    append_formatted(text, "%i,%g", j, j * calibration.gain + calibration.zero);
    for (int order = first_order; order <= last_order; order++) append_formatted(text, ",%g", spectra[order][j]);
    text += '\n';
  }
  return text;
}

std::string spe_file_name(const std::string &prefix, int order) {
  return prefix + "_" + std::to_string(order) + ".spe";
}

}  // namespace qelvox_driver
