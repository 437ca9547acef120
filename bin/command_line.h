// What every command-line program does with its arguments: build its option
// table and context, parse them, answer --version, show the help text and
// bound the thread count.
#ifndef QELVOX_BIN_COMMAND_LINE_H
#define QELVOX_BIN_COMMAND_LINE_H

#include <glib.h>

#include <cstdio>
#include <memory>

#include <vector>

#include "qel_aux.h"
#include "qel_data_structs.h"
#include "qel_main.h"

namespace qel_command_line {

using Arguments = std::unique_ptr<gchar *, decltype(&g_strfreev)>;

enum class ParseOutcome { run, exit_success, exit_failure };

// An --enable-/--disable- switch: the disabling one writes 0 into the same
// field.
inline GOptionEntry switch_entry(const char *name, int *field, bool disable, const char *help) {
  return GOptionEntry{name, 0, disable ? G_OPTION_FLAG_REVERSE : 0, G_OPTION_ARG_NONE, field, help, nullptr};
}

inline GOptionEntry file_entry(const char *name, gchar **field, bool hidden, const char *help) {
  return GOptionEntry{name, 0, hidden ? G_OPTION_FLAG_HIDDEN : 0, G_OPTION_ARG_FILENAME, field, help, nullptr};
}

// Table pieces that several programs offer with the same texts.
inline std::vector<GOptionEntry> detector_switches(qel_main_options &o) {
  return {
      switch_entry("enable-pile-up", &o.use_sum_peaks, false, "Enable pile-up"),
      switch_entry("disable-pile-up", &o.use_sum_peaks, true, "Disable pile-up (default)"),
      switch_entry("enable-escape-peaks", &o.use_escape_peaks, false, "Enable escape peaks (default)"),
      switch_entry("disable-escape-peaks", &o.use_escape_peaks, true, "Disable escape peaks"),
      switch_entry("enable-poisson", &o.use_poisson, false, "Generate Poisson noise in the spectra"),
      switch_entry("disable-poisson", &o.use_poisson, true,
                   "Disable the generating of spectral Poisson noise (default)"),
  };
}

inline std::vector<GOptionEntry> engine_switches(qel_main_options &o) {
  return {
      switch_entry("enable-opencl", &o.use_opencl, false, "Enable OpenCL"),
      switch_entry("disable-opencl", &o.use_opencl, true, "Disable OpenCL (default)"),
      switch_entry("enable-advanced-compton", &o.use_advanced_compton, false,
                   "Enable advanced yet slower Compton simulation"),
      switch_entry("disable-advanced-compton", &o.use_advanced_compton, true,
                   "Disable advanced yet slower Compton simulation (default)"),
  };
}

inline std::vector<GOptionEntry> m_lines_switches(qel_main_options &o) {
  return {
      switch_entry("enable-M-lines", &o.use_M_lines, false, "Enable M lines (default)"),
      switch_entry("disable-M-lines", &o.use_M_lines, true, "Disable M lines"),
  };
}

inline GOptionEntry threads_entry(qel_main_options &o) {
  return {"set-threads", 0, 0, G_OPTION_ARG_INT, &o.omp_num_threads, "Set the number of threads (default=max)",
          nullptr};
}

inline GOptionEntry verbose_entry(qel_main_options &o) {
  return {"verbose", 'v', 0, G_OPTION_ARG_NONE, &o.verbose, "Verbose mode", nullptr};
}

inline GOptionEntry very_verbose_entry(qel_main_options &o) {
  return {"very-verbose", 'V', 0, G_OPTION_ARG_NONE, &o.extra_verbose, "Even more verbose mode", nullptr};
}

inline GOptionEntry end_of_table() { return {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr}; }

// The pieces one after the other, in help-text order.
inline std::vector<GOptionEntry> join(std::initializer_list<std::vector<GOptionEntry>> pieces) {
  std::vector<GOptionEntry> table;
  for (const std::vector<GOptionEntry> &piece : pieces) table.insert(table.end(), piece.begin(), piece.end());
  return table;
}

// The simulation options a program starts from before its switches:
// variance reduction, both cascades, M lines and escape peaks on, every
// thread.
inline qel_main_options default_options() {
  qel_main_options options{};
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
  return options;
}

// A thread count outside 1 to the machine's count means every thread.
inline void bound_threads(qel_main_options &options) {
  const int max_threads = qel_omp_get_max_threads();
  if (options.omp_num_threads > max_threads || options.omp_num_threads < 1) options.omp_num_threads = max_threads;
}

struct OptionContextDeleter {
  void operator()(GOptionContext *context) const { g_option_context_free(context); }
};
using OptionContext = std::unique_ptr<GOptionContext, OptionContextDeleter>;

// A context with the parameter text, the summary and the table, which
// must outlive the context and end in an all-null entry.
inline OptionContext make_context(const char *parameter_text, const char *summary_text,
                                  std::vector<GOptionEntry> &entries) {
  OptionContext context(g_option_context_new(parameter_text));
  g_option_context_add_main_entries(context.get(), entries.data(), nullptr);
  g_option_context_set_summary(context.get(), summary_text);
  return context;
}

// The help text on standard error, for a wrong number of arguments.
inline void print_help(GOptionContext *context) {
  std::unique_ptr<gchar, decltype(&g_free)> help(g_option_context_get_help(context, TRUE, nullptr), g_free);
  std::fprintf(stderr, "%s\n", help.get());
}

// The arguments the context did not consume, the program name first; null
// after the message on stream (standard output for most programs) when
// parsing failed.
inline Arguments parse(GOptionContext *context, int argc, char **argv, FILE *stream = stdout) {
  gchar **arguments = g_new0(gchar *, argc + 1);
  for (int i = 0; i < argc; i++) arguments[i] = g_strdup(argv[i]);
  GError *error = nullptr;
  const gboolean parsed = g_option_context_parse_strv(context, &arguments, &error);
  Arguments remaining(arguments, g_strfreev);
  if (!parsed) {
    std::fprintf(stream, "option parsing failed: %s\n", error->message);
    g_error_free(error);
    return Arguments(nullptr, g_strfreev);
  }
  return remaining;
}

inline void print_version() {
  std::unique_ptr<char, decltype(&g_free)> text(qel_version_string(), g_free);
  std::printf("%s", text.get());
}

}  // namespace qel_command_line

#endif
