// Builds the test suite's physics database with the library's builder:
//   qel_build_test_database <path> <library> Z...
// An existing database newer than the library that holds every listed
// element is kept, so repeated test runs do not pay for the build again.

#include <hdf5.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "physics_db/tables.h"
#include "qel_aux.h"
#include "qel_data.h"

namespace {

bool newer_than(const char *path, const char *reference) {
  struct stat a {}, b {};
  if (stat(path, &a) != 0 || stat(reference, &b) != 0) return false;
  return a.st_mtim.tv_sec > b.st_mtim.tv_sec ||
         (a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec > b.st_mtim.tv_nsec);
}

bool holds_elements(const char *path, const std::vector<int> &elements) {
  if (qel_get_hdf5_kind(path) != QEL_HDF5_DATA) return false;
  const hid_t file = H5Fopen(path, H5F_ACC_RDONLY, H5P_DEFAULT);
  if (file < 0) return false;
  bool all = H5Lexists(file, "Phi", H5P_DEFAULT) > 0;
  for (int Z : elements) all = all && H5Lexists(file, qelvox_aux::elements[Z], H5P_DEFAULT) > 0;
  H5Fclose(file);
  return all;
}

}  // namespace

int main(int argc, char *argv[]) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s <path> <library> Z...\n", argv[0]);
    return 1;
  }
  std::vector<int> elements;
  for (int i = 3; i < argc; ++i) elements.push_back(std::atoi(argv[i]));
  qel_init_hdf5();
  if (newer_than(argv[1], argv[2]) && holds_elements(argv[1], elements)) {
    std::printf("%s is up to date\n", argv[1]);
    return 0;
  }
  return qel_db_elements(argv[1], elements.data(), static_cast<int>(elements.size())) == 1 ? 0 : 1;
}
