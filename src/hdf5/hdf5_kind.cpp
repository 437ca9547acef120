// HDF5 start-up and the kind check of the system's HDF5 files.

#include <hdf5.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "hdf5/hdf5_cache.h"
#include "qel_aux.h"
#include "qel_data.h"
#include "qel_detector.h"
#include "qel_solid_angle.h"

hid_t QEL_H5T_NATIVE_INT = 0;
hid_t QEL_H5T_NATIVE_DOUBLE = 0;

namespace {

std::atomic<bool> hdf5_started{false};

// HDF5's own H5check_version insists on the exact release it was built
// against; any library from 1.8.12 on reads and writes our files.
bool hdf5_version_is_usable() {
  unsigned major = 0, minor = 0, release = 0;
  if (H5get_libversion(&major, &minor, &release) < 0) return false;
  if (major != 1) return major > 1;
  if (minor != 8) return minor > 8;
  return release >= 12;
}

struct Kind {
  const char *name;
  int kind;
  double min_version;
};

constexpr Kind known_kinds[] = {
    {QEL_HDF5_SOLID_ANGLES_KIND, QEL_HDF5_SOLID_ANGLES, QEL_HDF5_SOLID_ANGLES_MIN_VERSION},
    {QEL_HDF5_ESCAPE_RATIOS_KIND, QEL_HDF5_ESCAPE_RATIOS, QEL_HDF5_ESCAPE_RATIOS_MIN_VERSION},
    {QEL_HDF5_DATA_KIND, QEL_HDF5_DATA, QEL_HDF5_DATA_MIN_VERSION},
};

int kind_of_open_file(hid_t file) {
  std::string text;
  if (H5Aexists(file, "kind") <= 0 || !qelvox_cache::read_kind_attribute(file, text)) return QEL_HDF5_INVALID;
  for (const Kind &known : known_kinds) {
    // The name and its terminating NUL; a writer may pad the stored string
    // with further NULs, as the cache searches accept.
    const size_t length = std::strlen(known.name) + 1;
    if (text.size() < length || std::memcmp(text.data(), known.name, length) != 0) continue;
    double version = 0.0;
    if (H5Aexists(file, "version") <= 0 || !qelvox_cache::read_version_attribute(file, version) ||
        version < known.min_version)
      return QEL_HDF5_INVALID;
    return known.kind;
  }
  return QEL_HDF5_INVALID;
}

}  // namespace

extern "C" {

void qel_init_hdf5(void) {
  if (hdf5_started.exchange(true)) return;
  if (H5open() < 0) {
    std::fprintf(stderr, "Could not initialize HDF5!\n");
    std::exit(1);
  }
  H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
  QEL_H5T_NATIVE_DOUBLE = H5T_NATIVE_DOUBLE;
  QEL_H5T_NATIVE_INT = H5T_NATIVE_INT;
}

int qel_get_hdf5_kind(const char *path) {
  if (!hdf5_version_is_usable() || path == nullptr) return QEL_HDF5_INVALID;
  qel_init_hdf5();
  const qelvox_cache::File file = qelvox_cache::open_file(path, H5F_ACC_RDONLY);
  return file.valid() ? kind_of_open_file(file.get()) : QEL_HDF5_INVALID;
}

}  // extern "C"
