// Replaces pwrite in this test program (HDF5 writes through it) to let
// chosen files run out of space.

#include "support/disk_full.h"

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

std::atomic<bool> armed{false};
std::string marker;
std::atomic<long long> budget{0};

using PwriteFn = ssize_t (*)(int, const void *, size_t, off_t);

PwriteFn real_pwrite() {
  // RTLD_NEXT skips this program's own pwrite and finds the next definition; calling pwrite by
  // name here would recurse into the replacement.
  static PwriteFn fn = reinterpret_cast<PwriteFn>(dlsym(RTLD_NEXT, "pwrite"));
  return fn;
}

bool is_marked(int fd) {
  char link[64], path[PATH_MAX];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  // readlink adds no terminating NUL, so one byte is kept free for it.
  const ssize_t n = readlink(link, path, sizeof path - 1);
  if (n <= 0) return false;
  path[n] = '\0';
  return std::strstr(path, marker.c_str()) != nullptr;
}

}  // namespace

namespace disk_full {
void arm(const char *m, long long budget_bytes) {
  marker = m;
  budget = budget_bytes;
  // Set last, because pwrite reads the marker only once it sees this flag.
  armed = true;
}
void disarm() { armed = false; }
}  // namespace disk_full

extern "C" ssize_t pwrite(int fd, const void *buf, size_t count, off_t offset) {
  if (armed && is_marked(fd)) {
    // fetch_sub returns the budget before the deduction, and a refused write is deducted too: from
    // 100, a write of 60 leaves 40, a second 60 fails and leaves -20, and then even 1 byte fails.
    if (budget.fetch_sub(static_cast<long long>(count)) < static_cast<long long>(count)) {
      errno = ENOSPC;
      return -1;
    }
  }
  return real_pwrite()(fd, buf, count, offset);
}
