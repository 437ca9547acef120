// The command line of qelvox: 34 options and one input file.

#include "driver_options.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "command_line.h"
#include "qel_aux.h"
#include "qel_main.h"

namespace qelvox_driver {

namespace {

constexpr const char *parameter_text = "inputfile";
constexpr const char *summary_text = "qelvox: a program for the Monte-Carlo simulation of X-ray fluorescence spectra";

// The table in the order the help text lists it.
std::vector<GOptionEntry> option_table(Settings &s) {
  using namespace qel_command_line;
  // The entries are built from the addresses of fields in s and s.options, and parsing writes
  // through them. The Settings object must therefore stay in place, and outlive the table, until
  // parsing is over.
  qel_main_options &o = s.options;
  // The groups are joined in the order written here, so end_of_table() has to stay the last
  // element: GLib reads an option array up to its terminating entry and would not see options
  // placed after it. Both switches of an enable/disable pair are given the same field, and the
  // bool argument tells them apart.
  return join({
      m_lines_switches(o),
      {
          switch_entry("enable-auger-cascade", &o.use_cascade_auger, false,
                       "Enable Auger (non radiative) cascade effects (default)"),
          switch_entry("disable-auger-cascade", &o.use_cascade_auger, true, "Disable Auger cascade effects"),
          switch_entry("enable-radiative-cascade", &o.use_cascade_radiative, false,
                       "Enable radiative cascade effects (default)"),
          switch_entry("disable-radiative-cascade", &o.use_cascade_radiative, true,
                       "Disable radiative cascade effects"),
          switch_entry("enable-variance-reduction", &o.use_variance_reduction, false,
                       "Enable variance reduction (default)"),
          switch_entry("disable-variance-reduction", &o.use_variance_reduction, true, "Disable variance reduction"),
          file_entry("with-hdf5-data", &s.hdf5_file, true, "Select a HDF5 data file (advanced usage)"),
          file_entry("with-solid-angles-data", &s.solid_angles_file, true,
                     "Select a HDF5 solid angles file (advanced usage)"),
          file_entry("with-escape-ratios-data", &s.escape_ratios_file, true,
                     "Select a HDF5 escape ratios file (advanced usage)"),
          file_entry("spe-file-unconvoluted", &s.spe_file_noconv, false,
                     "Write detector unconvoluted spectra to file"),
          file_entry("spe-file", &s.spe_file_conv, false, "Write detector convoluted spectra to file"),
          file_entry("csv-file-unconvoluted", &s.csv_file_noconv, false,
                     "Write detector unconvoluted spectra to CSV file"),
          file_entry("csv-file", &s.csv_file_conv, false, "Write detector convoluted spectra to CSV file"),
          file_entry("svg-file-unconvoluted", &s.svg_file_noconv, false,
                     "Write detector unconvoluted spectra to SVG file"),
          file_entry("svg-file", &s.svg_file_conv, false, "Write detector convoluted spectra to SVG file"),
          file_entry("htm-file-unconvoluted", &s.htm_file_noconv, false,
                     "Write detector unconvoluted spectra to HTML file"),
          file_entry("htm-file", &s.htm_file_conv, false, "Write detector convoluted spectra to HTML file"),
      },
      detector_switches(o),
      engine_switches(o),
      {
          file_entry("custom-detector-response", &o.custom_detector_response, false,
                     "Use the supplied library for the detector response routine"),
          threads_entry(o),
          verbose_entry(o),
          very_verbose_entry(o),
          {"version", 0, 0, G_OPTION_ARG_NONE, &s.version, "Display version information", nullptr},
          end_of_table(),
      },
  });
}

// The three cache and database paths are also taken from any argument of
// the form "--with-...=path", exactly as typed, wherever it stands.
struct PrescannedPaths {
  // Copies made with g_strdup, hence g_free as the deleter. A null slot means the "=" form of that
  // option was not seen, which differs from an empty path.
  std::unique_ptr<gchar, decltype(&g_free)> solid_angles{nullptr, g_free};
  std::unique_ptr<gchar, decltype(&g_free)> escape_ratios{nullptr, g_free};
  std::unique_ptr<gchar, decltype(&g_free)> hdf5{nullptr, g_free};
};

// Reads argv without changing it and returns its own copies, so the result does not depend on what
// the parser later does with the arguments. When an option is repeated the last one wins, because
// reset() frees the earlier copy.
PrescannedPaths prescan_paths(int argc, char **argv) {
  PrescannedPaths found;
  const auto take = [](std::unique_ptr<gchar, decltype(&g_free)> &slot, const char *argument) {
    // Each prefix tested below ends in '=', so strchr cannot return null here. It stops at the
    // first '=', which keeps later ones in the path: "--with-hdf5-data=a=b.h5" gives "a=b.h5", and
    // "--with-hdf5-data=" gives an empty string.
    slot.reset(g_strdup(std::strchr(argument, '=') + 1));
  };
  for (int i = 0; i < argc; i++) {
    const char *argument = argv[i];
    if (g_str_has_prefix(argument, "--with-solid-angles-data="))
      take(found.solid_angles, argument);
    else if (g_str_has_prefix(argument, "--with-escape-ratios-data="))
      take(found.escape_ratios, argument);
    else if (g_str_has_prefix(argument, "--with-hdf5-data="))
      take(found.hdf5, argument);
  }
  return found;
}

// Moves ownership of the prescanned copy into the field, freeing what the parser stored there.
// With nothing found the field is left alone, so a path given as a separate argument,
// "--with-hdf5-data a.h5", keeps the parser's value.
void replace_path(gchar *&field, std::unique_ptr<gchar, decltype(&g_free)> &found) {
  if (!found) return;
  g_free(field);
  field = found.release();
}

}  // namespace

Settings::Settings() : options(qel_command_line::default_options()) {}

// Settings owns these strings, including the one inside options, and g_free ignores those still
// null. A copy of options made elsewhere shares the custom_detector_response pointer and must not
// free it. A new path field in Settings has to be added to this list.
Settings::~Settings() {
  for (gchar *path : {hdf5_file, solid_angles_file, escape_ratios_file, spe_file_noconv, spe_file_conv,
                      csv_file_noconv, csv_file_conv, svg_file_noconv, svg_file_conv, htm_file_noconv,
                      htm_file_conv, options.custom_detector_response})
    g_free(path);
}

// Prescans argv, lets the parser fill settings through the table, then puts the prescanned paths
// on top. On a parse failure the prescanned copies are freed with their holder and settings keeps
// whatever the parser had stored by then.
ParseOutcome parse_command_line(int argc, char **argv, Settings &settings) {
  PrescannedPaths prescanned = prescan_paths(argc, argv);

  std::vector<GOptionEntry> entries = option_table(settings);
  const qel_command_line::OptionContext context = qel_command_line::make_context(parameter_text, summary_text, entries);

  const qel_command_line::Arguments remaining = qel_command_line::parse(context.get(), argc, argv);
  if (!remaining) return ParseOutcome::exit_failure;

  // This has to follow parse(), which writes the same three fields and would otherwise overwrite
  // the prescanned paths.
  replace_path(settings.solid_angles_file, prescanned.solid_angles);
  replace_path(settings.escape_ratios_file, prescanned.escape_ratios);
  replace_path(settings.hdf5_file, prescanned.hdf5);

  // Tested before the argument count, so that "qelvox --version" succeeds although it names no
  // input file.
  if (settings.version) {
    qel_command_line::print_version();
    return ParseOutcome::exit_success;
  }

  // The program name stays in front of the positional arguments.
  if (g_strv_length(remaining.get()) != 2) {
    // "qelvox in.xml" leaves two strings, the program name and the file, and goes on. No file
    // leaves one and two files leave three, and both end here with the help text.
    qel_command_line::print_help(context.get());
    return ParseOutcome::exit_failure;
  }
  // input_file is a std::string and takes its own copy, so it stays valid after remaining is
  // released on return.
  settings.input_file = remaining.get()[1];

  // Reached only when a run will follow, after the parser has stored any thread count the user
  // asked for.
  qel_command_line::bound_threads(settings.options);
  return ParseOutcome::run;
}

// Prints the fields as they stand at the call. After parse_command_line() the thread count shown
// is therefore the one bound_threads() left, which need not be the number typed.
void print_option_summary(const qel_main_options &o) {
  std::printf("Option M-lines: %i\n", o.use_M_lines);
  std::printf("Option non-radiative cascade: %i\n", o.use_cascade_auger);
  std::printf("Option radiative cascade: %i\n", o.use_cascade_radiative);
  std::printf("Option variance reduction: %i\n", o.use_variance_reduction);
  std::printf("Option pile-up: %i\n", o.use_sum_peaks);
  std::printf("Option Poisson noise: %i\n", o.use_poisson);
  std::printf("Option escape peaks: %i\n", o.use_escape_peaks);
  std::printf("Option OpenCL: %i\n", o.use_opencl);
  std::printf("Option number of threads: %i\n", o.omp_num_threads);
  std::printf("Option advanced Compton: %i\n", o.use_advanced_compton);
}

}  // namespace qelvox_driver
