// The engine's end of the process on an error it cannot recover from.

#include "common/fatal.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace qelvox_main {

namespace {

[[noreturn]] void end_process(std::FILE *stream, std::initializer_list<std::string> lines) {
  for (const auto &line : lines) std::fprintf(stream, "%s\n", line.c_str());
  std::fflush(stdout);
  std::fflush(stderr);
  std::exit(1);
}

}  // namespace

void fatal(std::initializer_list<std::string> lines) { end_process(stderr, lines); }

void fatal_on_stdout(std::initializer_list<std::string> lines) { end_process(stdout, lines); }

std::string format(const char *fmt, ...) {
  char buffer[512];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(buffer, sizeof buffer, fmt, args);
  va_end(args);
  return buffer;
}

}  // namespace qelvox_main
