/*
 * Works out from tag references and release notes which version a release has, whether it is
 * newer, what its file is called and which MD5 digest was published for that file.
 * release_version_of_ref reduces a reference to a plain version text, which release_is_newer can
 * compare and release_file_name can put into a template; the resulting name is what
 * published_digest looks for in the notes. The functions share no state, and unusable input gives
 * false, an empty optional or "none".
 */
#include "model/release_tags.h"

#include <glib.h>

#include <cctype>

#ifndef QEL_GUI_RUNNING_VERSION
#define QEL_GUI_RUNNING_VERSION "5.0"
#endif

const char *qelvox_running_version() { return QEL_GUI_RUNNING_VERSION; }

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); i++) {
    // std::tolower needs a value in the unsigned char range, and a plain char holding a non-ASCII
    // byte may be negative.
    if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  }
  return true;
}

}  // namespace

bool is_release_version(std::string_view text) {
  // True at the start and after a dot, so ".5" and "5..1" fail inside the loop and "5." fails at
  // the final test.
  bool digit_expected = true;
  for (char c : text) {
    if (is_digit(c))
      digit_expected = false;
    else if (c == '.' && !digit_expected)
      digit_expected = true;
    else
      return false;
  }
  return !text.empty() && !digit_expected;
}

std::optional<std::string> release_version_of_ref(std::string_view ref) {
  if (ref.substr(0, release_tag_prefix.size()) != release_tag_prefix) return std::nullopt;
  // The prefix itself contains "-", so rfind finds one: "refs/tags/QEL-VOX-5.1" gives "5.1", while
  // a tag ending in "-rc" gives "rc" and is refused below.
  const std::string_view version = ref.substr(ref.rfind('-') + 1);
  if (!is_release_version(version)) return std::nullopt;
  return std::string(version);
}

double release_version_number(const std::string &version) { return g_ascii_strtod(version.c_str(), nullptr); }

bool release_is_newer(const std::string &candidate, const std::string &than) {
  return release_version_number(candidate) > release_version_number(than);
}

bool is_release_file_template(std::string_view name_template) {
  const std::size_t first = name_template.find("%s");
  return first != std::string_view::npos && name_template.find("%s", first + 1) == std::string_view::npos &&
         name_template.find('/') == std::string_view::npos && name_template.find('\\') == std::string_view::npos;
}

std::string release_file_name(std::string_view name_template, const std::string &version) {
  std::string name(name_template);
  const std::size_t at = name.find("%s");
  if (at != std::string::npos) name.replace(at, 2, version);
  return name;
}

std::vector<std::string> release_note_lines(const std::string &notes) {
  // Notes ending in "\n" give a last empty line and empty notes give one empty line, so the result
  // has at least one element.
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = notes.find('\n', start);
    lines.push_back(notes.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

bool is_section_heading(std::string_view line) {
  for (std::string_view heading : {"Changes", "Bugfixes", "New", "Checksum", "Important", "Note"}) {
    if (starts_with_ignoring_case(line, heading)) return true;
  }
  return false;
}

std::string published_digest(const std::string &notes, const std::string &file_name) {
  const std::string lead = "MD5 (" + file_name + ") = ";
  const std::vector<std::string> lines = release_note_lines(notes);
  for (std::size_t i = 1; i < lines.size(); i++) {
    std::string_view line = lines[i];
    if (line.substr(0, lead.size()) != lead) continue;
    // is_blank counts "\r", so notes with CRLF line ends still leave exactly the digest here.
    line.remove_prefix(lead.size());
    while (!line.empty() && is_blank(line.back())) line.remove_suffix(1);
    // The first line of the form decides, as it did when the notes were
    // scanned with a format.
    bool hexadecimal = line.size() == 32;
    for (char c : line) hexadecimal = hexadecimal && std::isxdigit(static_cast<unsigned char>(c));
    return hexadecimal ? std::string(line) : "none";
  }
  return "none";
}
