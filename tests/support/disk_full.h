#ifndef QELVOX_TESTS_SUPPORT_DISK_FULL_H
#define QELVOX_TESTS_SUPPORT_DISK_FULL_H

// A simulated full disk for tests of file writers: once armed, writes (pwrite)
// to files whose path contains the marker fail with ENOSPC as soon as they
// would pass the byte budget. Linked only into the test programs that
// use it: it replaces the C library's pwrite there.

namespace disk_full {
void arm(const char *marker, long long budget_bytes);
void disarm();
}  // namespace disk_full

#endif
