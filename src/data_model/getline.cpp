// Line reading with a growing buffer, for platforms whose C library lacks it.

#include <glib.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "qel_aux.h"

#if !defined(__GLIBC__)

// Reads from a stream up to and including a delimiter into a heap buffer that is enlarged as
// needed, and returns the byte count. The getline wrapper passes a newline as the delimiter. The
// caller keeps buffer and size between calls, and still owns the buffer after a failure.
extern "C" ssize_t getdelim(char **lineptr, size_t *n, int delimiter, FILE *stream) {
  if (lineptr == nullptr || n == nullptr || stream == nullptr) {
    errno = EINVAL;
    return -1;
  }
  if (*lineptr == nullptr || *n == 0) {
    char *buffer = static_cast<char *>(g_try_realloc(*lineptr, 120));
    if (buffer == nullptr) return -1;
    *lineptr = buffer;
    *n = 120;
  }
  size_t count = 0;
  for (;;) {
    const int c = std::getc(stream);
    if (c == EOF) break;
    // One byte stays free for the terminator: a 120-byte buffer grows to 241 once count reaches
    // 119.
    if (count + 1 >= *n) {
      constexpr size_t bit30 = size_t{1} << 30;
      size_t grown = (*n & bit30) ? (size_t{1} << 31) : *n * 2 + 1;
      if (grown <= count + 1) {
        errno = EOVERFLOW;
        return -1;
      }
      char *buffer = static_cast<char *>(g_try_realloc(*lineptr, grown));
      if (buffer == nullptr) return -1;
      *lineptr = buffer;
      *n = grown;
    }
    (*lineptr)[count++] = static_cast<char>(c);
    if (c == delimiter) break;
  }
  (*lineptr)[count] = '\0';
  // End of stream is a failure only when nothing was read; a last line without a delimiter is
  // still returned.
  if (count == 0) return -1;
  return static_cast<ssize_t>(count);
}

extern "C" ssize_t getline(char **lineptr, size_t *n, FILE *stream) { return getdelim(lineptr, n, '\n', stream); }

#endif
