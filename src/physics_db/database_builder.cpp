// The physics database builder: computes the tables (table_computations)
// and writes them into a new HDF5 file.
//
// The file is written under a temporary name in the destination directory
// and renamed over the destination only after every write and the close
// succeeded, so a failed build (full disk, killed process) never leaves a
// damaged database where a good one stood.

#include <glib.h>
#include <glib/gstdio.h>
#include <hdf5.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/hdf5_cache.h"
#include "physics_db/table_computations.h"
#include "physics_db/tables.h"
#include "qel_data.h"
#include "qel_pht.h"

namespace qelvox_data {

namespace {

// One HDF5 identifier, closed on scope exit unless closed explicitly, so
// that the result of every close can be checked on the good path.
class Id {
 public:
  using Closer = herr_t (*)(hid_t);
  Id(hid_t id, Closer closer) : id_(id), closer_(closer) {}
  Id(const Id &) = delete;
  Id &operator=(const Id &) = delete;
  ~Id() {
    if (id_ >= 0) closer_(id_);
  }
  bool valid() const { return id_ >= 0; }
  hid_t get() const { return id_; }
  bool close() {
    const hid_t id = id_;
    id_ = -1;
    return id >= 0 && closer_(id) >= 0;
  }

 private:
  hid_t id_;
  Closer closer_;
};

class DatabaseWriter {
 public:
  explicit DatabaseWriter(const char *shown_path) : shown_path_(shown_path) {}

  bool create(const std::string &path) {
    Id fcpl(H5Pcreate(H5P_FILE_CREATE), H5Pclose);
    Id fapl(H5Pcreate(H5P_FILE_ACCESS), H5Pclose);
    if (!fcpl.valid() || !fapl.valid() ||
        H5Pset_link_creation_order(fcpl.get(), H5P_CRT_ORDER_TRACKED | H5P_CRT_ORDER_INDEXED) < 0 ||
        H5Pset_libver_bounds(fapl.get(), H5F_LIBVER_V18, H5F_LIBVER_V18) < 0) {
      return fail_create();
    }
    file_ = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, fcpl.get(), fapl.get());
    if (file_ < 0) return fail_create();
    return write_root_attributes();
  }

  bool write_element(const ElementTables &t, const TableSizes &sizes, const SharedGrids &grids);
  bool write_azimuth(const AzimuthTables &azimuth, const SharedGrids &grids);

  // Writes out what HDF5 still holds and closes the file; false after a
  // message when either fails.
  bool close() {
    if (H5Fflush(file_, H5F_SCOPE_GLOBAL) < 0) {
      std::fprintf(stderr, "Could not write HDF5 QEL-VOX data file %s\n", shown_path_);
      abandon();
      return false;
    }
    const hid_t file = file_;
    file_ = -1;
    if (H5Fclose(file) >= 0) return true;
    std::fprintf(stderr, "Could not close HDF5 QEL-VOX data file %s\n", shown_path_);
    return false;
  }
  // Closes the file after a failure without writing to it again.
  void abandon() {
    qelvox_cache::abandon_file(file_);
    file_ = -1;
  }

 private:
  bool fail_create() {
    std::fprintf(stderr, "Could not create HDF5 QEL-VOX data file %s\n", shown_path_);
    return false;
  }
  bool fail(const char *what, const char *name) {
    std::fprintf(stderr, "Could not write %s %s to HDF5 QEL-VOX data file %s\n", what, name, shown_path_);
    return false;
  }

  bool write_root_attributes() {
    Id root(H5Gopen2(file_, "/", H5P_DEFAULT), H5Gclose);
    if (!root.valid()) return fail("group", "/");

    const double version = QEL_HDF5_DATA_VERSION;
    Id scalar(H5Screate(H5S_SCALAR), H5Sclose);
    Id version_attr(H5Acreate2(root.get(), "version", H5T_NATIVE_DOUBLE, scalar.get(), H5P_DEFAULT, H5P_DEFAULT),
                    H5Aclose);
    if (!scalar.valid() || !version_attr.valid() || H5Awrite(version_attr.get(), H5T_NATIVE_DOUBLE, &version) < 0 ||
        !version_attr.close())
      return fail("attribute", "version");

    static const char kind[] = QEL_HDF5_DATA_KIND;  // 13 characters and the NUL
    Id type(H5Tcopy(H5T_C_S1), H5Tclose);
    if (!type.valid() || H5Tset_size(type.get(), sizeof kind) < 0 || H5Tset_strpad(type.get(), H5T_STR_NULLTERM) < 0)
      return fail("attribute", "kind");
    Id kind_attr(H5Acreate2(root.get(), "kind", type.get(), scalar.get(), H5P_DEFAULT, H5P_DEFAULT), H5Aclose);
    if (!kind_attr.valid() || H5Awrite(kind_attr.get(), type.get(), kind) < 0 || !kind_attr.close())
      return fail("attribute", "kind");
    if (!type.close() || !scalar.close() || !root.close()) return fail("group", "/");
    return true;
  }

  hid_t create_group(hid_t parent, const char *name, bool track_order) {
    Id gcpl(H5Pcreate(H5P_GROUP_CREATE), H5Pclose);
    if (!gcpl.valid()) return -1;
    if (track_order && H5Pset_link_creation_order(gcpl.get(), H5P_CRT_ORDER_TRACKED | H5P_CRT_ORDER_INDEXED) < 0)
      return -1;
    return H5Gcreate2(parent, name, H5P_DEFAULT, gcpl.get(), H5P_DEFAULT);
  }

  // One dataset, written whole from memory of the same native type.
  bool write_dataset(hid_t parent, const char *name, hid_t type, std::initializer_list<hsize_t> extents,
                     const void *data) {
    const std::vector<hsize_t> dims(extents);
    Id space(H5Screate_simple(static_cast<int>(dims.size()), dims.data(), nullptr), H5Sclose);
    if (!space.valid()) return fail("dataset", name);
    Id dset(H5Dcreate2(parent, name, type, space.get(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT), H5Dclose);
    if (!dset.valid() || H5Dwrite(dset.get(), type, H5S_ALL, H5S_ALL, H5P_DEFAULT, data) < 0 || !dset.close() ||
        !space.close())
      return fail("dataset", name);
    return true;
  }

  bool write_theta_group(hid_t element, const ElementTables &t, const TableSizes &sizes, const SharedGrids &grids);
  bool write_ip_group(hid_t element, const ElementTables &t);
  bool write_profile_group(hid_t element, const ElementTables &t, const TableSizes &sizes, const SharedGrids &grids);
  bool write_xrf_group(hid_t element, const ElementTables &t, const TableSizes &sizes);

  const char *shown_path_;
  hid_t file_ = -1;
};

bool DatabaseWriter::write_theta_group(hid_t element, const ElementTables &t, const TableSizes &sizes,
                                       const SharedGrids &grids) {
  const auto nE = static_cast<hsize_t>(sizes.nintervals_e), nR = static_cast<hsize_t>(sizes.nintervals_r);
  Id group(create_group(element, "Theta_ICDF", false), H5Gclose);
  return group.valid() &&
         write_dataset(group.get(), "RayleighTheta_ICDF", H5T_NATIVE_DOUBLE, {nR, nE}, t.rayleigh_theta.data()) &&
         write_dataset(group.get(), "Energies", H5T_NATIVE_DOUBLE, {nE}, grids.energies.data()) &&
         write_dataset(group.get(), "Random numbers", H5T_NATIVE_DOUBLE, {nR}, grids.rs.data()) &&
         write_dataset(group.get(), "ComptonTheta_ICDF", H5T_NATIVE_DOUBLE, {nR, nE}, t.compton_theta.data()) &&
         write_dataset(group.get(), "Corrected fluorescence yields", H5T_NATIVE_DOUBLE, {n_table_shells},
                       t.fluor_yield_corr.data()) &&
         group.close();
}

bool DatabaseWriter::write_ip_group(hid_t element, const ElementTables &t) {
  const auto n = static_cast<hsize_t>(t.ip.energies.size());
  Id group(create_group(element, "Interaction probabilities", false), H5Gclose);
  return group.valid() && write_dataset(group.get(), "Energies", H5T_NATIVE_DOUBLE, {n}, t.ip.energies.data()) &&
         write_dataset(group.get(), "Rayleigh and Compton probabilities", H5T_NATIVE_DOUBLE, {2, n},
                       t.ip.rayl_and_compt.data()) &&
         group.close();
}

bool DatabaseWriter::write_profile_group(hid_t element, const ElementTables &t, const TableSizes &sizes,
                                         const SharedGrids &grids) {
  const auto nS = static_cast<hsize_t>(t.shell_indices.size());
  const auto nP = static_cast<hsize_t>(sizes.ncompton_profiles);
  Id group(create_group(element, "Compton profiles", false), H5Gclose);
  const hid_t g = group.get();
  return group.valid() && write_dataset(g, "Shell indices", H5T_NATIVE_INT, {nS}, t.shell_indices.data()) &&
         write_dataset(g, "Qs", H5T_NATIVE_DOUBLE, {nP}, grids.qs.data()) &&
         write_dataset(g, "Partial profile CDF", H5T_NATIVE_DOUBLE, {nP, nS}, t.profile_partial_cdf.data()) &&
         write_dataset(g, "Partial profile CDF inverted", H5T_NATIVE_DOUBLE, {nP},
                       grids.profile_partial_cdf_inv.data()) &&
         write_dataset(g, "Qs inverted", H5T_NATIVE_DOUBLE, {nP, nS}, t.qs_inv.data()) &&
         write_dataset(g, "Random numbers", H5T_NATIVE_DOUBLE, {nP}, grids.profile_random_numbers.data()) &&
         write_dataset(g, "Total profile ICDF", H5T_NATIVE_DOUBLE, {nP}, t.profile_total_icdf.data()) &&
         group.close();
}

bool DatabaseWriter::write_xrf_group(hid_t element, const ElementTables &t, const TableSizes &sizes) {
  Id xrf(create_group(element, "Precalculated XRF cross sections", false), H5Gclose);
  if (!xrf.valid()) return fail("group", "Precalculated XRF cross sections");
  for (int c = 1; c <= n_cascade_kinds; ++c) {
    const std::string cascade_name(qelvox_aux::cascade_group_names[c - 1]);
    Id cascade(create_group(xrf.get(), cascade_name.c_str(), false), H5Gclose);
    if (!cascade.valid()) return fail("group", cascade_name.c_str());
    for (int s = 1; s <= n_table_shells; ++s) {
      const std::string shell_name(qelvox_aux::shell_names[s - 1]);
      Id shell(create_group(cascade.get(), shell_name.c_str(), false), H5Gclose);
      if (!shell.valid()) return fail("group", shell_name.c_str());
      for (int Z2 = 1; Z2 <= sizes.maxz; ++Z2) {
        const double *values =
            t.precalc_xrf_cs.data() +
            static_cast<std::size_t>(n_lines) * ((Z2 - 1) + static_cast<std::size_t>(sizes.maxz) * ((s - 1) + n_table_shells * (c - 1)));
        if (!write_dataset(shell.get(), qelvox_aux::elements[Z2], H5T_NATIVE_DOUBLE, {n_lines}, values)) return false;
      }
      if (!shell.close()) return fail("group", shell_name.c_str());
    }
    if (!cascade.close()) return fail("group", cascade_name.c_str());
  }
  return xrf.close() || fail("group", "Precalculated XRF cross sections");
}

bool DatabaseWriter::write_element(const ElementTables &t, const TableSizes &sizes, const SharedGrids &grids) {
  const char *name = qelvox_aux::elements[t.Z];
  Id element(create_group(file_, name, true), H5Gclose);
  if (!element.valid()) return fail("group", name);
  if (!write_theta_group(element.get(), t, sizes, grids) || !write_ip_group(element.get(), t) ||
      !write_profile_group(element.get(), t, sizes, grids) || !write_xrf_group(element.get(), t, sizes))
    return fail("group", name);
  return element.close() || fail("group", name);
}

bool DatabaseWriter::write_azimuth(const AzimuthTables &azimuth, const SharedGrids &grids) {
  const auto nT = static_cast<hsize_t>(azimuth.thetas.size()), nR = static_cast<hsize_t>(grids.rs.size());
  Id group(create_group(file_, "Phi", true), H5Gclose);
  const bool ok = group.valid() &&
                  write_dataset(group.get(), "Phi_ICDF", H5T_NATIVE_DOUBLE, {nR, nT}, azimuth.phi.data()) &&
                  write_dataset(group.get(), "Thetas", H5T_NATIVE_DOUBLE, {nT}, azimuth.thetas.data()) &&
                  write_dataset(group.get(), "Random numbers", H5T_NATIVE_DOUBLE, {nR}, grids.rs.data()) &&
                  group.close();
  return ok || fail("group", "Phi");
}

// A new empty file beside the destination, for the build to fill.
bool make_temporary_beside(const std::string &destination, std::string &temporary) {
  std::string pattern = destination + ".XXXXXX";
  const int fd = g_mkstemp(pattern.data());
  if (fd < 0) return false;
  close(fd);
  // mkstemp's 0600 would make an installed database unreadable to others.
  const mode_t mask = umask(0);
  umask(mask);
  g_chmod(pattern.c_str(), 0666 & ~mask);
  temporary = pattern;
  return true;
}

std::vector<int> sorted_elements(const int *elements, int n) {
  std::vector<int> list;
  for (int i = 0; i < n; ++i)
    if (elements[i] >= 1 && elements[i] <= qelvox_aux::max_atomic_number) list.push_back(elements[i]);
  std::sort(list.begin(), list.end());
  list.erase(std::unique(list.begin(), list.end()), list.end());
  return list;
}

bool build(const char *filename, const std::vector<int> &elements) {
  pht::SetErrorMessages(0);
  std::string temporary;
  if (!make_temporary_beside(filename, temporary)) {
    std::fprintf(stderr, "Could not create HDF5 QEL-VOX data file %s\n", filename);
    return false;
  }
  const TableSizes sizes;
  DatabaseWriter writer(filename);
  bool ok = writer.create(temporary);
  if (ok) {
    const SharedGrids grids(sizes);
    ok = compute_element_tables(elements, sizes, grids,
                                [&](ElementTables &&t) { return writer.write_element(t, sizes, grids); });
    if (ok) ok = writer.write_azimuth(compute_azimuth_tables(sizes, grids.rs), grids);
  }
  if (ok) {
    ok = writer.close();
  } else {
    writer.abandon();
  }
  if (ok && g_rename(temporary.c_str(), filename) != 0) {
    std::fprintf(stderr, "Could not rename %s to HDF5 QEL-VOX data file %s: %s\n", temporary.c_str(), filename,
                 g_strerror(errno));
    ok = false;
  }
  if (!ok) g_remove(temporary.c_str());
  return ok;
}

}  // namespace

}  // namespace qelvox_data

int qel_db_elements(const char *filename, const int *elements, int n_elements) {
  if (filename == nullptr || elements == nullptr) return 0;
  const std::vector<int> list = qelvox_data::sorted_elements(elements, n_elements);
  if (list.empty()) {
    std::fprintf(stderr, "No atomic number between 1 and 94 given for HDF5 QEL-VOX data file %s\n", filename);
    return 0;
  }
  return qelvox_data::build(filename, list) ? 1 : 0;
}

int qel_db(char *filename) {
  std::vector<int> all(qelvox_aux::max_atomic_number);
  for (int Z = 1; Z <= qelvox_aux::max_atomic_number; ++Z) all[Z - 1] = Z;
  return qel_db_elements(filename, all.data(), static_cast<int>(all.size()));
}
