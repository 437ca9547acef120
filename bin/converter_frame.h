#pragma once
// The frame shared by the five output-file converters: options, --version,
// the argument count, the XML catalog, then one stylesheet conversion.

#include <glib.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "command_line.h"
#include "qel_aux.h"
#include "qel_xml.h"

namespace qelvox_converter {

struct Description {
  const char *parameter_text;
  const char *summary;
  const char *count_message;
  bool exactly_two;  // else at least two
};

// program_entries: the program's own options (without "version", which the
// frame adds last). convert(output file, target file) returns 1 on success.
template <typename Convert>
int run(int argc, char **argv, const Description &description, std::vector<GOptionEntry> program_entries,
        Convert convert) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);

  gboolean version = FALSE;
  program_entries.push_back({"version", 0, 0, G_OPTION_ARG_NONE, &version, "display version information", nullptr});
  program_entries.push_back({nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr});

  std::unique_ptr<GOptionContext, decltype(&g_option_context_free)> context(
      g_option_context_new(description.parameter_text), g_option_context_free);
  g_option_context_add_main_entries(context.get(), program_entries.data(), nullptr);
  g_option_context_set_summary(context.get(), description.summary);

  const qel_command_line::Arguments remaining = qel_command_line::parse(context.get(), argc, argv);
  if (!remaining) return 1;

  if (version) {
    qel_command_line::print_version();
    return 0;
  }

  // The program name stays in front of the positional arguments.
  const guint positional = g_strv_length(remaining.get()) - 1;
  if (description.exactly_two ? positional != 2 : positional < 2) {
    std::fprintf(stderr, "%s", description.count_message);
    std::unique_ptr<gchar, decltype(&g_free)> help(g_option_context_get_help(context.get(), TRUE, nullptr), g_free);
    std::fprintf(stderr, "%s", help.get());
    return 1;
  }

  if (qel_xmlLoadCatalog() == 0) return 1;
  return convert(remaining.get()[1], remaining.get()[2]) == 1 ? 0 : 1;
}

}  // namespace qelvox_converter
