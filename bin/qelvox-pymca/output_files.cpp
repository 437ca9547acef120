/*
 * Writes the spectra of a simulation as SPE files, one per order and prefix, and as CSV files that
 * hold a range of orders. The CSV files asked for are opened up front and stay unwritten until the
 * SPE loop is done; an early return leaves them uncommitted. Convoluted SPE text is built here,
 * while the other texts come from qelvox_driver. The first failure ends the work, but SPE files
 * committed before it remain.
 */
#include "output_files.h"

#include <cstdio>
#include <optional>
#include <string>
#include <utility>

#include "files/atomic_file.h"

namespace qelvox_pymca {

using qel::files::AtomicFile;

namespace {

bool report_unwritable(const std::string &name) {
  std::printf("Could not write to %s\n", name.c_str());
  return false;
}

}  // namespace

// Puts eight values on a line: with 10 channels the line break follows value 8, and values 9 and
// 10 end in five spaces without a closing line break. %g keeps six significant digits.
std::string convoluted_spe_text(const double *spectrum, int nchannels) {
  std::string text = "$SPEC_ID:\n\n$DATA:\n1\t" + std::to_string(nchannels) + "\n";
  char value[32];
  for (int j = 0; j < nchannels; j++) {
    std::snprintf(value, sizeof value, "%g", spectrum[j]);
    text += value;
    text += (j + 1) % 8 == 0 ? "\n" : "     ";
  }
  return text;
}

bool write_spectrum_files(const SpectrumFiles &files, const Spectra &spectra, bool verbose) {
  std::optional<AtomicFile> csv_noconv, csv_conv;
  for (auto [name, file] : {std::pair{files.csv_noconv, &csv_noconv}, {files.csv_conv, &csv_conv}}) {
    if (name == nullptr) continue;
    file->emplace(name);
    if (!(*file)->is_open()) return report_unwritable(name);
    if (verbose) std::printf("Writing to CSV file %s\n", name);
  }

  for (int order = spectra.first_order; order <= spectra.last_order; order++) {
    for (const bool convoluted : {false, true}) {
      const char *prefix = convoluted ? files.spe_conv : files.spe_noconv;
      if (prefix == nullptr) continue;
      const std::string name = qelvox_driver::spe_file_name(prefix, order);
      AtomicFile spe(name);
      if (!spe.is_open()) return report_unwritable(name);
      if (verbose) std::printf("Writing to SPE file %s\n", name.c_str());
      const std::string text =
          convoluted ? convoluted_spe_text(spectra.convoluted[order], spectra.nchannels)
                     : qelvox_driver::spe_text(spectra.unconvoluted[order], spectra.nchannels, spectra.calibration);
      if (!spe.write(text.data(), text.size()) || !spe.commit()) return report_unwritable(name);
    }
  }

  for (auto [file, orders] : {std::pair{&csv_noconv, spectra.unconvoluted}, {&csv_conv, spectra.convoluted}}) {
    if (!file->has_value()) continue;
    AtomicFile &csv = **file;
    // The text covers first_order to last_order, so order 0 is absent when the caller starts at 1.
    const std::string text = qelvox_driver::csv_text(orders, spectra.first_order, spectra.last_order,
                                                     spectra.nchannels, spectra.calibration);
    if (!csv.write(text.data(), text.size()) || !csv.commit()) return report_unwritable(csv.target());
  }
  return true;
}

}  // namespace qelvox_pymca
