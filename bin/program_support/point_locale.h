#pragma once
// Every number a program reads or writes uses a point as decimal separator.

namespace qel_programs {

// Sets the locale of all categories to one with a point as decimal
// separator, keeping UTF-8 character classes where the system offers them.
void set_point_locale();

}  // namespace qel_programs
