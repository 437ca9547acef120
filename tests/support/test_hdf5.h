#ifndef QELVOX_TESTS_SUPPORT_TEST_HDF5_H
#define QELVOX_TESTS_SUPPORT_TEST_HDF5_H

// Hand-made HDF5 files for the cache tests: root attributes as a cache (or
// something posing as one) writes them, a user's own dataset, and the
// number of entries below the root.

#include <hdf5.h>

#include <cstring>
#include <string>
#include <vector>

// The root attributes "kind" (a fixed-length string with its NUL) and
// "version"; a null pointer leaves that attribute out.
inline void qel_test_write_root_attributes(hid_t file, const char *kind, const double *version) {
  hid_t scalar = H5Screate(H5S_SCALAR);
  if (version != nullptr) {
    hid_t a = H5Acreate2(file, "version", H5T_NATIVE_DOUBLE, scalar, H5P_DEFAULT, H5P_DEFAULT);
    H5Awrite(a, H5T_NATIVE_DOUBLE, version);
    H5Aclose(a);
  }
  if (kind != nullptr) {
    hid_t type = H5Tcopy(H5T_C_S1);
    H5Tset_size(type, std::strlen(kind) + 1);
    hid_t a = H5Acreate2(file, "kind", type, scalar, H5P_DEFAULT, H5P_DEFAULT);
    H5Awrite(a, type, kind);
    H5Aclose(a);
    H5Tclose(type);
  }
  H5Sclose(scalar);
}

// A one-dimensional dataset of doubles, as a user's own file might hold.
inline void qel_test_write_doubles(hid_t location, const char *name, const std::vector<double> &values) {
  const hsize_t dims[1] = {values.size()};
  hid_t space = H5Screate_simple(1, dims, nullptr);
  hid_t d = H5Dcreate2(location, name, H5T_NATIVE_DOUBLE, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
  H5Dwrite(d, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data());
  H5Dclose(d);
  H5Sclose(space);
}

// Links below the root of the file at path; -1 when it cannot be read.
inline int qel_test_root_link_count(const std::string &path) {
  hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
  if (file < 0) return -1;
  H5G_info_t info;
  const int n = H5Gget_info(file, &info) >= 0 ? static_cast<int>(info.nlinks) : -1;
  H5Fclose(file);
  return n;
}

#endif
