// Reading excitation spectra from text files of whitespace-separated
// columns (2: energy and unpolarised intensity, 3: energy and the two
// polarised intensities, 7: those and the source sizes and divergences),
// from a start line and for a number of lines, with the value rules of
// each kind.
#ifndef QELVOX_GUI_MODEL_SPECTRUM_IMPORT_H
#define QELVOX_GUI_MODEL_SPECTRUM_IMPORT_H

#include <istream>
#include <string>
#include <vector>

#include "qel_data_structs.h"

struct SpectrumImportRequest {
  int kind = 0;        // 0 discrete lines, 1 continuous points
  int start_line = 1;  // 1-based
  int n_lines = -1;    // lines to read from the start line on; -1 for all
};

struct SpectrumImportResult {
  bool ok = false;
  // What goes to standard error (warnings included) and, on failure, the
  // message shown to the user.
  std::string diagnostics;
  std::string message;
  int duplicate_warnings = 0;
  // Sorted by energy.
  std::vector<qel_energy_discrete> lines;
  std::vector<qel_energy_continuous> points;
};

// The numbers that begin a line as "%lg %lg %lg %lg %lg %lg %lg" reads
// them (at most seven), in the point notation whatever the locale.
std::vector<double> leading_numbers(const std::string &line);

// Reads from in; path names the file in the texts.
SpectrumImportResult read_spectrum(std::istream &in, const SpectrumImportRequest &request, const std::string &path);
// Opens, reads and closes the file.
SpectrumImportResult import_spectrum_file(const std::string &path, const SpectrumImportRequest &request);

// Whether any imported energy is already in the list (within 1e-9 keV).
bool spectrum_overlaps(const std::vector<qel_energy_discrete> &imported, const qel_energy_discrete *lines, int n);
bool spectrum_overlaps(const std::vector<qel_energy_continuous> &imported, const qel_energy_continuous *points, int n);

#endif
