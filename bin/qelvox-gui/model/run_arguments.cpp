/*
 * Turns the state of the controls page, or the options of a batch job, into the argument vector
 * for the driver. Both builders start with the executable, spell every switch out as --enable- or
 * --disable- through run_switch, so nothing is left to the driver's defaults for those, and then
 * append the optional parts before the input file. The two lists differ in order and in the
 * verbosity word, so a new switch has to be added to each one separately. Nothing is quoted: one
 * vector element is one argument.
 */
#include "run_arguments.h"

namespace qelvox_gui {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string run_switch(bool on, const char *name) { return std::string(on ? "--enable-" : "--disable-") + name; }

void add_named_option(std::vector<std::string> &arguments, const char *option, const std::string &entry_text) {
  // An entry of blanks alone adds no option. Otherwise only the ends are trimmed: " my run " with
  // "--spe-file=" becomes the single argument "--spe-file=my run".
  std::string name = trim_blanks(entry_text);
  if (!name.empty()) arguments.push_back(std::string(option) + name);
}

}  // namespace

std::string trim_blanks(const std::string &text) {
  std::size_t begin = 0;
  // For a text of blanks alone begin reaches the end, the second loop stops at once and the result
  // is empty.
  std::size_t end = text.size();
  while (begin < end && is_blank(text[begin])) ++begin;
  while (end > begin && is_blank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

std::vector<std::string> build_run_arguments(const RunPageState &state) {
  std::vector<std::string> arguments{
      state.executable,
      run_switch(state.m_lines, "M-lines"),
      run_switch(state.radiative_cascade, "radiative-cascade"),
      run_switch(state.nonradiative_cascade, "auger-cascade"),
      run_switch(state.variance_reduction, "variance-reduction"),
      run_switch(state.pile_up, "pile-up"),
      run_switch(state.poisson, "poisson"),
      run_switch(state.escape_peaks, "escape-peaks"),
      run_switch(state.advanced_compton, "advanced-compton"),
      "--verbose",
      run_switch(state.opencl, "opencl"),
  };
  // The module path is passed as chosen: it names a file, blanks included.
  if (state.custom_response_active && !state.custom_response_path.empty())
    arguments.push_back("--custom-detector-response=" + state.custom_response_path);
  add_named_option(arguments, "--spe-file=", state.spe_prefix);
  add_named_option(arguments, "--csv-file=", state.csv_file);
  add_named_option(arguments, "--svg-file=", state.svg_file);
  add_named_option(arguments, "--htm-file=", state.html_file);
  arguments.push_back("--with-solid-angles-data=" + state.solid_angles_cache);
  arguments.push_back("--with-escape-ratios-data=" + state.escape_ratios_cache);
  // The cast drops any fraction and gives "4" for 4.0, where std::to_string on the double itself
  // would give "4.000000".
  if (state.threads) arguments.push_back("--set-threads=" + std::to_string(static_cast<int>(*state.threads)));
  arguments.push_back(state.input_file);
  return arguments;
}

std::vector<std::string> build_batch_arguments(const std::string &driver, const qel_main_options &options,
                                               bool very_verbose, const std::string &solid_angles_cache,
                                               const std::string &escape_ratios_cache,
                                               std::optional<double> threads, const std::string &input_file) {
  // With the driver at index 0 the verbosity word lands at index 7; a switch inserted before it
  // would shift that position.
  std::vector<std::string> arguments{
      driver,
      run_switch(options.use_M_lines, "M-lines"),
      run_switch(options.use_cascade_radiative, "radiative-cascade"),
      run_switch(options.use_cascade_auger, "auger-cascade"),
      run_switch(options.use_variance_reduction, "variance-reduction"),
      run_switch(options.use_sum_peaks, "pile-up"),
      run_switch(options.use_poisson, "poisson"),
      very_verbose ? "--very-verbose" : "--verbose",
      run_switch(options.use_escape_peaks, "escape-peaks"),
      run_switch(options.use_advanced_compton, "advanced-compton"),
      "--with-solid-angles-data=" + solid_angles_cache,
      "--with-escape-ratios-data=" + escape_ratios_cache,
      run_switch(options.use_opencl, "opencl"),
  };
  // The pointer is tested before its first character is read; a null or empty path adds no option.
  if (options.custom_detector_response && options.custom_detector_response[0] != '\0')
    arguments.push_back(std::string("--custom-detector-response=") + options.custom_detector_response);
  if (threads) arguments.push_back("--set-threads=" + std::to_string(static_cast<int>(*threads)));
  arguments.push_back(input_file);
  return arguments;
}

}  // namespace qelvox_gui
