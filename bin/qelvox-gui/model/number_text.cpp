/*
 * Tries "%g" first, then raises the precision one digit at a time until the text parses back to
 * the same double; 0.1 + 0.2 needs all 17 digits.
 */
#include "model/number_text.h"

#include <glib.h>

#include <cstdio>

namespace qelvox_gui {

std::string exact_number_text(double value) {
  char text[G_ASCII_DTOSTR_BUF_SIZE];
  g_ascii_formatd(text, sizeof text, "%g", value);
  if (g_ascii_strtod(text, nullptr) == value) return text;
  // 17 significant digits always read back.
  for (int digits = 7; digits <= 17; digits++) {
    char pattern[8];
    std::snprintf(pattern, sizeof pattern, "%%.%ig", digits);
    g_ascii_formatd(text, sizeof text, pattern, value);
    if (g_ascii_strtod(text, nullptr) == value) break;
  }
  return text;
}

}  // namespace qelvox_gui
