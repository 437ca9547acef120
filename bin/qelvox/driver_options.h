#pragma once
// The settings of one qelvox run, filled from the command line.

#include <glib.h>

#include <string>

#include "command_line.h"
#include "qel_data_structs.h"

namespace qelvox_driver {

struct Settings {
  qel_main_options options{};
  // Paths given on the command line; nullptr when not given. The parser
  // allocates them with GLib, so they are released with g_free.
  gchar *hdf5_file = nullptr;
  gchar *solid_angles_file = nullptr;
  gchar *escape_ratios_file = nullptr;
  gchar *spe_file_noconv = nullptr;
  gchar *spe_file_conv = nullptr;
  gchar *csv_file_noconv = nullptr;
  gchar *csv_file_conv = nullptr;
  gchar *svg_file_noconv = nullptr;
  gchar *svg_file_conv = nullptr;
  gchar *htm_file_noconv = nullptr;
  gchar *htm_file_conv = nullptr;
  int version = 0;
  std::string input_file;

  Settings();
  ~Settings();
  Settings(const Settings &) = delete;
  Settings &operator=(const Settings &) = delete;
};

using ParseOutcome = qel_command_line::ParseOutcome;

// Parses argv (UTF-8 on this platform, program name first) into settings:
// the option table, the one-argument "--with-...=" forms, --version, the
// argument count and the thread bound. Prints what the user must see
// (the version text, the parser's complaint, the help text).
ParseOutcome parse_command_line(int argc, char **argv, Settings &settings);

// The option lines of --very-verbose.
void print_option_summary(const qel_main_options &options);

}  // namespace qelvox_driver
