// The plain rules of the update check: which tags name a release and its
// version, how versions compare, the release file's name, the published
// digest inside the release notes and the notes' section headings. Tag
// names and notes come from the network: nothing here trusts them.
#ifndef QELVOX_GUI_MODEL_RELEASE_TAGS_H
#define QELVOX_GUI_MODEL_RELEASE_TAGS_H

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The version this build reports with --version.
const char *qelvox_running_version();

// Tag references of releases start with this, the whole of it compared.
inline constexpr std::string_view release_tag_prefix = "refs/tags/QEL-VOX-";

// Digits separated by single dots ("5", "5.1", "6.0.1"): the only version
// texts taken from a tag, since they end up in a file name.
bool is_release_version(std::string_view text);

// The version of a release tag reference (the text after its last "-"),
// or none for another prefix or a version that is not digits and dots.
std::optional<std::string> release_version_of_ref(std::string_view ref);

// Versions compare as decimal numbers read in the locale-independent way:
// "5.10" reads as 5.1 and loses against "5.9", "6.0.1" reads as 6.0.
double release_version_number(const std::string &version);
bool release_is_newer(const std::string &candidate, const std::string &than);

// The release file's name: the template with "%s" replaced by the version
// by plain text replacement. A template is usable when it names a file
// (no directory separator, not empty) and holds "%s" exactly once.
bool is_release_file_template(std::string_view name_template);
std::string release_file_name(std::string_view name_template, const std::string &version);

// The release notes' lines, split at "\n".
std::vector<std::string> release_note_lines(const std::string &notes);
// Lines starting, in any case, with "Changes", "Bugfixes", "New",
// "Checksum", "Important" or "Note".
bool is_section_heading(std::string_view line);

// The digest published for file_name: the first line after the title that
// starts with "MD5 (", the name and ") = " decides; it must go on with
// exactly 32 hexadecimal characters (blanks may follow). "none" when there
// is no such line or its digest is malformed.
std::string published_digest(const std::string &notes, const std::string &file_name);

#endif
