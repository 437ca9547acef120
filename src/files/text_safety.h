#pragma once
// Texts from users and the system (names, paths, comments) made safe for
// the places of an XML document they go to.

#include <string>
#include <string_view>

namespace qel::files {

// Valid UTF-8 without the characters XML 1.0 forbids (each becomes '?').
std::string xml_safe_text(std::string_view text);

// Safe inside an XML comment as well: no "--", which would end it.
std::string comment_safe(std::string_view text);

}  // namespace qel::files
