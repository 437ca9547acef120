#pragma once
// The settings of one qelvox-conv run, filled from the command line.

#include <glib.h>

#include <string>

#include "command_line.h"
#include "qel_data_structs.h"

namespace qelvox_conv {

struct Settings {
  qel_main_options options{};
  int version = 0;
  std::string old_output_file;  // the output file whose raw spectra are convoluted anew
  std::string input_file;       // gives the detector type and pulse width
  std::string new_output_file;

  Settings();
  ~Settings();
  Settings(const Settings &) = delete;
  Settings &operator=(const Settings &) = delete;
};

using ParseOutcome = qel_command_line::ParseOutcome;

// Parses argv (program name first): the option table, --version, the three
// positional arguments and the thread bound. Prints what the user must see.
ParseOutcome parse_command_line(int argc, char **argv, Settings &settings);

// The option lines of --very-verbose.
void print_option_summary(const qel_main_options &options);

}  // namespace qelvox_conv
