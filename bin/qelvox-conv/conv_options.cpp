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

GOptionEntry switch_entry(const char *name, int *field, bool disable, const char *help) {
  return GOptionEntry{name, 0, disable ? G_OPTION_FLAG_REVERSE : 0, G_OPTION_ARG_NONE, field, help, nullptr};
}

std::vector<GOptionEntry> option_table(Settings &s) {
  qel_main_options &o = s.options;
  return {
      switch_entry("enable-pile-up", &o.use_sum_peaks, false, "Enable pile-up"),
      switch_entry("disable-pile-up", &o.use_sum_peaks, true, "Disable pile-up (default)"),
      switch_entry("enable-escape-peaks", &o.use_escape_peaks, false, "Enable escape peaks (default)"),
      switch_entry("disable-escape-peaks", &o.use_escape_peaks, true, "Disable escape peaks"),
      switch_entry("enable-poisson", &o.use_poisson, false, "Generate Poisson noise in the spectra"),
      switch_entry("disable-poisson", &o.use_poisson, true,
                   "Disable the generating of spectral Poisson noise (default)"),
      {"custom-detector-response", 0, 0, G_OPTION_ARG_FILENAME, &o.custom_detector_response,
       "Use the supplied library for the detector convolution routine", nullptr},
      {"set-threads", 0, 0, G_OPTION_ARG_INT, &o.omp_num_threads, "Set the number of threads (default=max)",
       nullptr},
      {"verbose", 'v', 0, G_OPTION_ARG_NONE, &o.verbose, "Verbose mode", nullptr},
      {"very-verbose", 'V', 0, G_OPTION_ARG_NONE, &o.extra_verbose, "Even more verbose mode", nullptr},
      {"version", 0, 0, G_OPTION_ARG_NONE, &s.version, "display version information", nullptr},
      {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr},
  };
}

struct OptionContextDeleter {
  void operator()(GOptionContext *context) const { g_option_context_free(context); }
};

}  // namespace

// The driver's defaults; only the switches above change them.
Settings::Settings() {
  options.use_M_lines = 1;
  options.use_cascade_auger = 1;
  options.use_cascade_radiative = 1;
  options.use_variance_reduction = 1;
  options.use_sum_peaks = 0;
  options.use_escape_peaks = 1;
  options.escape_ratios_mode = 0;
  options.verbose = 0;
  options.use_poisson = 0;
  options.use_opencl = 0;
  options.omp_num_threads = qel_omp_get_max_threads();
  options.extra_verbose = 0;
  options.custom_detector_response = nullptr;
  options.use_advanced_compton = 0;
}

Settings::~Settings() { g_free(options.custom_detector_response); }

ParseOutcome parse_command_line(int argc, char **argv, Settings &settings) {
  std::unique_ptr<GOptionContext, OptionContextDeleter> context(g_option_context_new(parameter_text));
  std::vector<GOptionEntry> entries = option_table(settings);
  g_option_context_add_main_entries(context.get(), entries.data(), nullptr);
  g_option_context_set_summary(context.get(), summary_text);

  const qel_command_line::Arguments remaining = qel_command_line::parse(context.get(), argc, argv);
  if (!remaining) return ParseOutcome::exit_failure;

  if (settings.version) {
    qel_command_line::print_version();
    return ParseOutcome::exit_success;
  }

  // The program name stays in front of the positional arguments.
  if (g_strv_length(remaining.get()) != 4) {
    std::unique_ptr<gchar, decltype(&g_free)> help(g_option_context_get_help(context.get(), TRUE, nullptr), g_free);
    std::fprintf(stderr, "%s\n", help.get());
    return ParseOutcome::exit_failure;
  }
  settings.old_output_file = remaining.get()[1];
  settings.input_file = remaining.get()[2];
  settings.new_output_file = remaining.get()[3];

  const int max_threads = qel_omp_get_max_threads();
  if (settings.options.omp_num_threads > max_threads || settings.options.omp_num_threads < 1)
    settings.options.omp_num_threads = max_threads;
  return ParseOutcome::run;
}

void print_option_summary(const qel_main_options &o) {
  std::printf("Option pile-up: %i\n", o.use_sum_peaks);
  std::printf("Option Poisson noise: %i\n", o.use_poisson);
  std::printf("Option escape peaks: %i\n", o.use_escape_peaks);
  std::printf("Option number of threads: %i\n", o.omp_num_threads);
}

}  // namespace qelvox_conv
