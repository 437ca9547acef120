// The engine's end of the process on an error it cannot recover from.

#include "common/fatal.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace qelvox_main {

void fatal(std::initializer_list<std::string> lines) {
  for (const auto &line : lines) std::fprintf(stderr, "%s\n", line.c_str());
  std::exit(1);
}

std::string format(const char *fmt, ...) {
  char buffer[512];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(buffer, sizeof buffer, fmt, args);
  va_end(args);
  return buffer;
}

}  // namespace qelvox_main
