// Making arbitrary texts fit into XML text and comments.

#include "files/text_safety.h"

#include <glib.h>

namespace qel::files {

namespace {

bool allowed_in_xml(gunichar c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

}  // namespace

std::string xml_safe_text(std::string_view text) {
  bool plain = true;
  for (unsigned char c : text)
    if (c >= 0x80 || (c < 0x20 && c != '\t' && c != '\n' && c != '\r')) plain = false;
  if (plain) return std::string(text);
  gchar *valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  std::string result;
  for (const gchar *p = valid; *p != '\0'; p = g_utf8_next_char(p)) {
    if (allowed_in_xml(g_utf8_get_char(p)))
      result.append(p, static_cast<std::size_t>(g_utf8_next_char(p) - p));
    else
      result += '?';
  }
  g_free(valid);
  return result;
}

// Every run of dashes is broken up by blanks ("a--b" becomes "a- -b"), and
// a trailing dash gets a blank after it, so the text can neither end the
// comment early nor run into its closing "-->".
std::string comment_safe(std::string_view text) {
  std::string safe = xml_safe_text(text);
  std::string result;
  for (char c : safe) {
    if (c == '-' && !result.empty() && result.back() == '-') result += ' ';
    result += c;
  }
  if (!result.empty() && result.back() == '-') result += ' ';
  return result;
}

}  // namespace qel::files
