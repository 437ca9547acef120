// What every command-line program does with its arguments: parse them with
// its option context and answer --version.
#ifndef QELVOX_BIN_COMMAND_LINE_H
#define QELVOX_BIN_COMMAND_LINE_H

#include <glib.h>

#include <cstdio>
#include <memory>

#include "qel_aux.h"

namespace qel_command_line {

using Arguments = std::unique_ptr<gchar *, decltype(&g_strfreev)>;

// The arguments the context did not consume, the program name first; null
// after the message when parsing failed.
inline Arguments parse(GOptionContext *context, int argc, char **argv) {
  gchar **arguments = g_new0(gchar *, argc + 1);
  for (int i = 0; i < argc; i++) arguments[i] = g_strdup(argv[i]);
  GError *error = nullptr;
  const gboolean parsed = g_option_context_parse_strv(context, &arguments, &error);
  Arguments remaining(arguments, g_strfreev);
  if (!parsed) {
    std::printf("option parsing failed: %s\n", error->message);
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
