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

// Sets the revision of the atomic data recorded on a database root or a
// cache entry; 0 removes it, as in files written before it was recorded.
inline void qel_test_set_atomic_data_revision(hid_t location, int revision) {
  const char *name = "qelvox_atomic_data_revision";
  if (H5Aexists(location, name) > 0) H5Adelete(location, name);
  if (revision == 0) return;
  hid_t scalar = H5Screate(H5S_SCALAR);
  hid_t a = H5Acreate2(location, name, H5T_NATIVE_INT, scalar, H5P_DEFAULT, H5P_DEFAULT);
  H5Awrite(a, H5T_NATIVE_INT, &revision);
  H5Aclose(a);
  H5Sclose(scalar);
}

// The same for the entry (group) name of the cache at path.
inline void qel_test_set_entry_revision(const std::string &path, const std::string &name, int revision) {
  hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
  hid_t group = H5Gopen2(file, name.c_str(), H5P_DEFAULT);
  qel_test_set_atomic_data_revision(group, revision);
  H5Gclose(group);
  H5Fclose(file);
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

// Names of the links below the root of the file at path.
inline std::vector<std::string> qel_test_root_link_names(const std::string &path) {
  std::vector<std::string> names;
  hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
  if (file < 0) return names;
  H5Literate(file, H5_INDEX_NAME, H5_ITER_INC, nullptr,
             [](hid_t, const char *name, const H5L_info_t *, void *out) -> herr_t {
               static_cast<std::vector<std::string> *>(out)->push_back(name);
               return 0;
             },
             &names);
  H5Fclose(file);
  return names;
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
