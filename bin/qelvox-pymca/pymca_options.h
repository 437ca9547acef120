#pragma once
// The settings of one qelvox-pymca run, filled from the command line.

#include <glib.h>

#include <string>

#include "command_line.h"
#include "qel_data_structs.h"

namespace qelvox_pymca {

struct Settings {
  qel_main_options options{};
  int use_rayleigh_normalization = 0;
  int use_roi_normalization = 0;
  int use_matrix_override = 0;
  int use_single_run = 0;
  // Paths given on the command line (GLib strings); nullptr when not given.
  gchar *hdf5_file = nullptr;
  gchar *solid_angles_file = nullptr;
  gchar *escape_ratios_file = nullptr;
  gchar *excitation_file = nullptr;
  gchar *geometry_file = nullptr;
  gchar *detector_file = nullptr;
  gchar *spe_file_noconv = nullptr;
  gchar *spe_file_conv = nullptr;
  gchar *csv_file_noconv = nullptr;
  gchar *csv_file_conv = nullptr;
  gchar *svg_file_noconv = nullptr;
  gchar *svg_file_conv = nullptr;
  int version = 0;
  std::string fit_file;
  std::string output_file;

  Settings();
  ~Settings();
  Settings(const Settings &) = delete;
  Settings &operator=(const Settings &) = delete;
};

using ParseOutcome = qel_command_line::ParseOutcome;

// The start-up up to the argument check, in the program's order: options,
// --version, the mode conflict, the thread bound, the catalog and the
// physics database, then the two arguments. Prints what the user must see.
ParseOutcome parse_command_line(int argc, char **argv, Settings &settings);

}  // namespace qelvox_pymca
