// The command line of qelvox-conv: 11 options and three files.

#include "conv_options.h"

#include <cstdio>
#include <memory>
#include <vector>

#include "command_line.h"
#include "qel_main.h"

namespace qelvox_conv {

namespace {

constexpr const char *parameter_text = "QLVO-file QLVI-file QLVO-file";
constexpr const char *summary_text = "qelvox-conv";

// The entries hold addresses inside s, so parsing this table writes straight into s. The Settings
// object must stay where it is for as long as the table is in use.
std::vector<GOptionEntry> option_table(Settings &s) {
  using namespace qel_command_line;
  qel_main_options &o = s.options;
  return join({
      detector_switches(o),
      {
          file_entry("custom-detector-response", &o.custom_detector_response, false,
                     "Use the supplied library for the detector convolution routine"),
          threads_entry(o),
          verbose_entry(o),
          very_verbose_entry(o),
          {"version", 0, 0, G_OPTION_ARG_NONE, &s.version, "display version information", nullptr},
          end_of_table(),
      },
  });
}

}  // namespace

// The driver's defaults; only the switches above change them.
Settings::Settings() : options(qel_command_line::default_options()) {}

// g_free accepts null, so a run without the custom library needs no test. Settings cannot be
// copied, which keeps two objects from freeing the same string.
Settings::~Settings() { g_free(options.custom_detector_response); }

ParseOutcome parse_command_line(int argc, char **argv, Settings &settings) {
  std::vector<GOptionEntry> entries = option_table(settings);
  const qel_command_line::OptionContext context = qel_command_line::make_context(parameter_text, summary_text, entries);

  // Parsing fills settings through the table's pointers, so the version switch has a meaning only
  // after this call.
  const qel_command_line::Arguments remaining = qel_command_line::parse(context.get(), argc, argv);
  if (!remaining) return ParseOutcome::exit_failure;

  // Tested before the files are counted, so that --version works without any file argument.
  if (settings.version) {
    qel_command_line::print_version();
    return ParseOutcome::exit_success;
  }

  // The program name stays in front of the positional arguments.
  if (g_strv_length(remaining.get()) != 4) {
    // Too few and too many files both end here: two files make three strings with the program
    // name, not four.
    qel_command_line::print_help(context.get());
    return ParseOutcome::exit_failure;
  }
  settings.old_output_file = remaining.get()[1];
  settings.input_file = remaining.get()[2];
  settings.new_output_file = remaining.get()[3];

  qel_command_line::bound_threads(settings.options);
  return ParseOutcome::run;
}

// Shows the values as they stand in o; after parse_command_line the thread number is the one
// bound_threads left.
void print_option_summary(const qel_main_options &o) {
  std::printf("Option pile-up: %i\n", o.use_sum_peaks);
  std::printf("Option Poisson noise: %i\n", o.use_poisson);
  std::printf("Option escape peaks: %i\n", o.use_escape_peaks);
  std::printf("Option number of threads: %i\n", o.omp_num_threads);
}

}  // namespace qelvox_conv
