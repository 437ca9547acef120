// The command line of qelvox-pymca: 32 options, a fit file and an output
// file.

#include "pymca_options.h"

#include <cstdio>
#include <memory>
#include <vector>

#include "command_line.h"
#include "qel_data.h"
#include "qel_main.h"
#include "qel_xml.h"

namespace qelvox_pymca {

namespace {

GOptionEntry file_entry(const char *name, gchar **field, const char *help) {
  return qel_command_line::file_entry(name, field, false, help);
}

constexpr const char *parameter_text = "inputfile outputfile";
constexpr const char *summary_text =
    "qelvox-pymca: a program for the quantification of X-ray fluorescence spectra using inverse Monte-Carlo "
    "simulations. Inputfiles should be prepared using PyMCA\n";

// The entries hold the addresses of fields in s, so parsing writes straight into the Settings
// object, which must stay in place until the parse is over. Both halves of an enable/disable pair
// point at the same field, and true as third argument marks the disabling half. GLib reads entries
// up to an empty one, so a new option has to go before end_of_table.
std::vector<GOptionEntry> option_table(Settings &s) {
  using qel_command_line::switch_entry;
  namespace cl = qel_command_line;
  qel_main_options &o = s.options;
  return cl::join({
      cl::m_lines_switches(o),
      {
          file_entry("spe-file-unconvoluted", &s.spe_file_noconv, "Write detector unconvoluted spectra to file"),
          file_entry("spe-file", &s.spe_file_conv, "Write detector convoluted spectra to file"),
          file_entry("csv-file-unconvoluted", &s.csv_file_noconv, "Write detector unconvoluted spectra to CSV file"),
          file_entry("csv-file", &s.csv_file_conv, "Write detector convoluted spectra to CSV file"),
          file_entry("svg-file-unconvoluted", &s.svg_file_noconv, "Write detector unconvoluted spectra to SVG file"),
          file_entry("svg-file", &s.svg_file_conv, "Write detector convoluted spectra to SVG file"),
          file_entry("with-hdf5-data", &s.hdf5_file, "Select a HDF5 data file (advanced usage)"),
          switch_entry("enable-scatter-normalization", &s.use_rayleigh_normalization, false,
                       "Enable Rayleigh peak based intensity normalization"),
          switch_entry("disable-scatter-normalization", &s.use_rayleigh_normalization, true,
                       "Disable Rayleigh peak based intensity normalization (default)"),
          switch_entry("enable-roi-normalization", &s.use_roi_normalization, false,
                       "Enable region of interest integration based intensity normalization"),
          switch_entry("disable-roi-normalization", &s.use_roi_normalization, true,
                       "Disable region of interest integration based intensity normalization (default)"),
          switch_entry("enable-matrix-override", &s.use_matrix_override, false,
                       "If the matrix includes quantifiable elements, use a similar matrix instead"),
          switch_entry("disable-matrix-override", &s.use_matrix_override, true,
                       "If the matrix includes quantifiable elements, do not use a similar matrix instead (default)"),
      },
      cl::detector_switches(o),
      cl::engine_switches(o),
      {
          switch_entry("enable-single-run", &s.use_single_run, false, "Force the simulation to run just once"),
          file_entry("override-excitation", &s.excitation_file, "Override excitation from QLVI file"),
          file_entry("override-detector", &s.detector_file, "Override detector from QLVI file"),
          file_entry("override-geometry", &s.geometry_file, "Override geometry from QLVI file"),
          cl::threads_entry(o),
          cl::verbose_entry(o),
          {"version", 0, 0, G_OPTION_ARG_NONE, &s.version, "Display version information", nullptr},
          cl::end_of_table(),
      },
  });
}

}  // namespace

// An option that is not given leaves its field as it was, so the defaults have to be in place
// before the command line is parsed.
Settings::Settings() : options(qel_command_line::default_options()) {}

// g_free accepts nullptr, so paths that were not given need no test. A new gchar path in Settings
// has to join this list, or it leaks. The path entries above do not set solid_angles_file and
// escape_ratios_file; the quantification passes their addresses on later.
Settings::~Settings() {
  for (gchar *path : {hdf5_file, solid_angles_file, escape_ratios_file, excitation_file, geometry_file,
                      detector_file, spe_file_noconv, spe_file_conv, csv_file_noconv, csv_file_conv, svg_file_noconv,
                      svg_file_conv})
    g_free(path);
}

ParseOutcome parse_command_line(int argc, char **argv, Settings &settings) {
  std::vector<GOptionEntry> entries = option_table(settings);
  const qel_command_line::OptionContext context = qel_command_line::make_context(parameter_text, summary_text, entries);

  // This program reports a parse failure on standard error.
  const qel_command_line::Arguments remaining = qel_command_line::parse(context.get(), argc, argv, stderr);
  if (!remaining) return ParseOutcome::exit_failure;

  // Answered before the catalog and the database are looked up and before the arguments are
  // counted, so --version works without naming files.
  if (settings.version) {
    qel_command_line::print_version();
    return ParseOutcome::exit_success;
  }

  // Each switch holds 0 or 1, so the sum counts the chosen modes: --enable-roi-normalization
  // together with --enable-single-run gives 2 and is refused. A mode that was switched off again
  // counts 0.
  if (settings.use_rayleigh_normalization + settings.use_roi_normalization + settings.use_matrix_override +
          settings.use_single_run >
      1) {
    std::fprintf(stderr,
                 "Options conflict: --enable-scatter-normalization, --enable-roi-normalization, "
                 "--enable-matrix-override and --enable-single-run exclude each other\n");
    return ParseOutcome::exit_failure;
  }

  qel_command_line::bound_threads(settings.options);

  if (qel_xmlLoadCatalog() == 0) return ParseOutcome::exit_failure;
  if (settings.options.verbose) std::printf("XML catalog loaded\n");
  // Passed by address so that the path can be filled in when --with-hdf5-data was not given; the
  // quantification later loads its tables through the same field.
  if (qel_get_hdf5_data_file(&settings.hdf5_file) == 0) return ParseOutcome::exit_failure;

  // The program name stays in front of the positional arguments.
  if (g_strv_length(remaining.get()) != 3) {
    // Program name, fit file and output file make 3; naming one file or three gives 2 or 4 and
    // ends here. The catalog and the database come first, so a failure there hides this help text.
    qel_command_line::print_help(context.get());
    return ParseOutcome::exit_failure;
  }
  // Copied into std::string, because the argument vector is local and does not outlive this
  // function.
  settings.fit_file = remaining.get()[1];
  settings.output_file = remaining.get()[2];
  return ParseOutcome::run;
}

}  // namespace qelvox_pymca
