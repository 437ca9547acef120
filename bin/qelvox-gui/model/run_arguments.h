#pragma once
// The command line of one simulation run started from the controls page:
// the page's switches and entries in, the driver's argument vector out.

#include <optional>
#include <string>
#include <vector>

#include "qel_data_structs.h"

namespace qelvox_gui {

// What the controls page holds when Play is pressed, as plain values.
struct RunPageState {
  std::string executable;  // the Executable entry, taken unchanged
  bool m_lines = true;
  bool radiative_cascade = true;
  bool nonradiative_cascade = true;
  bool variance_reduction = true;
  bool pile_up = false;
  bool poisson = false;
  bool escape_peaks = true;
  bool advanced_compton = false;
  bool opencl = false;
  bool custom_response_active = false;
  std::string custom_response_path;
  // The export entries as typed; blanks around a name are dropped.
  std::string spe_prefix;
  std::string svg_file;
  std::string csv_file;
  std::string html_file;
  std::string solid_angles_cache;
  std::string escape_ratios_cache;
  // The CPU slider's value; empty when the page has no slider.
  std::optional<double> threads;
  std::string input_file;
};

// ASCII white space removed at both ends (what a typed name may carry).
std::string trim_blanks(const std::string &text);

// The driver path first, then the eight switches, "--verbose", the OpenCL
// switch, the optional module and export options, the two caches, the
// thread count when there is a slider, and the input file last.
std::vector<std::string> build_run_arguments(const RunPageState &state);

// A batch job's command line: the driver, seven switches, "--verbose" or
// "--very-verbose" at position 7, the escape-peak and Compton switches, the
// two caches, the OpenCL switch, the optional module and thread count, and
// the input file last. Only the nine switches and the module path of
// options are read.
std::vector<std::string> build_batch_arguments(const std::string &driver, const qel_main_options &options,
                                               bool very_verbose, const std::string &solid_angles_cache,
                                               const std::string &escape_ratios_cache,
                                               std::optional<double> threads, const std::string &input_file);

}  // namespace qelvox_gui
