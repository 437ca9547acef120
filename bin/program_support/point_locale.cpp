/*
 * Tries three locales in order of preference and keeps the first the system accepts.
 */
#include "point_locale.h"

#include <clocale>
#include <cstring>
#include <initializer_list>

namespace qel_programs {

void set_point_locale() {
  for (const char *name : {"en_US.UTF-8", "C.UTF-8", "C"}) {
    if (std::setlocale(LC_ALL, name) != nullptr) break;
  }
  // Replaces the number category alone, so the character classes chosen above survive.
  if (std::strcmp(std::localeconv()->decimal_point, ".") != 0) std::setlocale(LC_NUMERIC, "C");
}

}  // namespace qel_programs
