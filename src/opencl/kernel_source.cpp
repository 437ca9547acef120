/*
 * Joins the kernel directory's files into one text, stopping at the first that cannot be read.
 */
#include "opencl/kernel_source.h"

#include <glib.h>

#include <cstdio>

namespace qel_cl {

bool read_kernel_source(const char *directory, std::string &source) {
  source.clear();
  for (const char *name : kernel_source_files) {
    gchar *path = g_build_filename(directory, name, nullptr);
    gchar *text = nullptr;
    gsize length = 0;
    const bool read = g_file_get_contents(path, &text, &length, nullptr);
    if (!read) std::fprintf(stderr, "Could not open %s\n", path);
    g_free(path);
    if (!read) return false;
    source.append(text, length);
    // Keeps an unterminated last line from running into the next file's first line.
    source += '\n';
    g_free(text);
  }
  return true;
}

}  // namespace qel_cl
