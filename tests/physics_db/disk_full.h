#ifndef QELVOX_TESTS_PHYSICS_DB_DISK_FULL_H
#define QELVOX_TESTS_PHYSICS_DB_DISK_FULL_H

// A simulated full disk for the builder tests: once armed, writes (pwrite)
// to files whose path contains the marker fail with ENOSPC as soon as they
// would pass the byte budget. Linked into one test program only: it
// replaces the C library's pwrite for that program.

namespace disk_full {
void arm(const char *marker, long long budget_bytes);
void disarm();
}  // namespace disk_full

#endif
