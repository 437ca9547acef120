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

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "hdf5/hdf5_cache.h"
#include "physics_db/table_computations.h"
#include "physics_db/tables.h"
#include "qel_data.h"
#include "qel_pht.h"

namespace qelvox_data {

namespace {

using qelvox_cache::Group;
using qelvox_cache::PropertyList;

// Holds the HDF5 file while it is being built. The order is create, then the elements and the
// azimuth tables, then either close or abandon; destroying the writer does not close the file. A
// method that returns false has already printed a message, and the caller then has to abandon the
// file unless it was close that failed.
class DatabaseWriter {
 public:
  // Keeps the pointer and not a copy, so the text must outlive the writer. It is the destination's
  // name, which messages show in place of the temporary one.
  explicit DatabaseWriter(const char *shown_path) : shown_path_(shown_path) {}

  // path is the temporary file. If the root attributes fail, the file stays open in file_ and the
  // caller must still call abandon.
  bool create(const std::string &path) {
    const PropertyList fcpl = qelvox_cache::creation_order_list(H5P_FILE_CREATE);
    if (!fcpl.valid()) return fail_create();
    // release moves the identifier out of the handle, which would otherwise close the file at the
    // end of this statement.
    file_ = qelvox_cache::create_file(path.c_str(), fcpl.get()).release();
    if (file_ < 0) return fail_create();
    return write_root_attributes();
  }

  bool write_element(const ElementTables &t, const TableSizes &sizes, const SharedGrids &grids);
  bool write_azimuth(const AzimuthTables &azimuth, const SharedGrids &grids);

  // Writes out what HDF5 still holds and closes the file; false after a
  // message when either fails.
  bool close() {
    // Flushing first brings out write errors, a full disk for instance, while the file is still
    // open and can be abandoned.
    if (H5Fflush(file_, H5F_SCOPE_GLOBAL) < 0) {
      std::fprintf(stderr, "Could not write HDF5 QEL-VOX data file %s\n", shown_path_);
      abandon();
      return false;
    }
    // The member is cleared before the close, so the identifier is not used again even if the
    // close fails.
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
  // Returns false in every case, as fail does, so that a caller can report and return in one
  // expression.
  bool fail_create() {
    std::fprintf(stderr, "Could not create HDF5 QEL-VOX data file %s\n", shown_path_);
    return false;
  }
  bool fail(const char *what, const char *name) {
    std::fprintf(stderr, "Could not write %s %s to HDF5 QEL-VOX data file %s\n", what, name, shown_path_);
    return false;
  }

  bool write_root_attributes() {
    Group root(H5Gopen2(file_, "/", H5P_DEFAULT));
    if (!root.valid()) return fail("group", "/");
    // write_file_attributes returns the name of the attribute that failed, or null when it
    // succeeded. The reader refuses a file without these attributes before it looks at any table.
    if (const char *failed = qelvox_cache::write_file_attributes(root.get(), QEL_HDF5_DATA_KIND, QEL_HDF5_DATA_VERSION))
      return fail("attribute", failed);
    if (!qelvox_cache::write_atomic_data_revision(root.get()))
      return fail("attribute", qelvox_cache::atomic_data_revision_name);
    // Groups are closed explicitly because a close can fail, and a destructor could not report
    // that.
    return root.close() || fail("group", "/");
  }

  // Returns a bare identifier, negative on failure. Callers put it into a Group at once, which
  // then owns it.
  hid_t create_group(hid_t parent, const char *name, bool track_order) {
    const PropertyList gcpl =
        track_order ? qelvox_cache::creation_order_list(H5P_GROUP_CREATE) : PropertyList(H5Pcreate(H5P_GROUP_CREATE));
    if (!gcpl.valid()) return -1;
    return H5Gcreate2(parent, name, H5P_DEFAULT, gcpl.get(), H5P_DEFAULT);
  }

  // One dataset, written whole from memory of the same native type.
  bool write_dataset(hid_t parent, const char *name, hid_t type, std::initializer_list<hsize_t> extents,
                     const void *data) {
    // The extents run from the slowest index to the fastest, as HDF5 stores them, and their number
    // gives the rank. data must hold their full product of values.
    return qelvox_cache::write_dataset(parent, name, type, static_cast<int>(extents.size()), extents.begin(), data) ||
           fail("dataset", name);
  }

  bool write_theta_group(hid_t element, const ElementTables &t, const TableSizes &sizes, const SharedGrids &grids);
  bool write_ip_group(hid_t element, const ElementTables &t);
  bool write_profile_group(hid_t element, const ElementTables &t, const TableSizes &sizes, const SharedGrids &grids);
  bool write_xrf_group(hid_t element, const ElementTables &t, const TableSizes &sizes);

  const char *shown_path_;
  hid_t file_ = -1;
};

// The tables lie in memory with the energy running fastest, hence {nR, nE}: with 2 energies and 3
// random numbers the first two values belong to the first random number. The reader reverses the
// extents and sees (nE, nR). The chain stops at the first failure, and write_element names the
// element after it.
bool DatabaseWriter::write_theta_group(hid_t element, const ElementTables &t, const TableSizes &sizes,
                                       const SharedGrids &grids) {
  const auto nE = static_cast<hsize_t>(sizes.nintervals_e), nR = static_cast<hsize_t>(sizes.nintervals_r);
  Group group(create_group(element, "Theta_ICDF", false));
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
  // The length comes from the element's own energy grid, not from TableSizes, so it may differ
  // between elements. The probabilities are two consecutive rows of n values.
  const auto n = static_cast<hsize_t>(t.ip.energies.size());
  Group group(create_group(element, "Interaction probabilities", false));
  return group.valid() && write_dataset(group.get(), "Energies", H5T_NATIVE_DOUBLE, {n}, t.ip.energies.data()) &&
         write_dataset(group.get(), "Rayleigh and Compton probabilities", H5T_NATIVE_DOUBLE, {2, n},
                       t.ip.rayl_and_compt.data()) &&
         group.close();
}

bool DatabaseWriter::write_profile_group(hid_t element, const ElementTables &t, const TableSizes &sizes,
                                         const SharedGrids &grids) {
  // The number of shells is the element's own, while the grids and their length are shared. The
  // shared grids are still written into every element's group, so that a group can be read by
  // itself.
  const auto nS = static_cast<hsize_t>(t.shell_indices.size());
  const auto nP = static_cast<hsize_t>(sizes.ncompton_profiles);
  Group group(create_group(element, "Compton profiles", false));
  // Taken before the validity test, but used only behind it in the chain below.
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

// Nests the groups as cascade kind, shell and then one dataset of n_lines values for each Z2 up to
// maxz. Groups are closed as soon as they are complete, so at most three levels are open here at a
// time.
bool DatabaseWriter::write_xrf_group(hid_t element, const ElementTables &t, const TableSizes &sizes) {
  Group xrf(create_group(element, "Precalculated XRF cross sections", false));
  if (!xrf.valid()) return fail("group", "Precalculated XRF cross sections");
  for (int c = 1; c <= n_cascade_kinds; ++c) {
    const std::string cascade_name(qelvox_aux::cascade_group_names[c - 1]);
    Group cascade(create_group(xrf.get(), cascade_name.c_str(), false));
    if (!cascade.valid()) return fail("group", cascade_name.c_str());
    for (int s = 1; s <= n_table_shells; ++s) {
      const std::string shell_name(qelvox_aux::shell_names[s - 1]);
      Group shell(create_group(cascade.get(), shell_name.c_str(), false));
      if (!shell.valid()) return fail("group", shell_name.c_str());
      for (int Z2 = 1; Z2 <= sizes.maxz; ++Z2) {
        // In memory the line runs fastest, then Z2, the shell and the cascade kind. With maxz 94,
        // c = 1, s = 2 and Z2 = 3 the offset is n_lines * (2 + 94 * 1), or 96 blocks of lines. The
        // casts make the products std::size_t, so they do not overflow an int.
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

// t.Z indexes the table of element names and so must lie between 1 and max_atomic_number, which
// sorted_elements sees to. On failure the element's name is printed after the message of the part
// that failed.
bool DatabaseWriter::write_element(const ElementTables &t, const TableSizes &sizes, const SharedGrids &grids) {
  const char *name = qelvox_aux::elements[t.Z];
  Group element(create_group(file_, name, true));
  if (!element.valid()) return fail("group", name);
  if (!write_theta_group(element.get(), t, sizes, grids) || !write_ip_group(element.get(), t) ||
      !write_profile_group(element.get(), t, sizes, grids) || !write_xrf_group(element.get(), t, sizes))
    return fail("group", name);
  return element.close() || fail("group", name);
}

bool DatabaseWriter::write_azimuth(const AzimuthTables &azimuth, const SharedGrids &grids) {
  // The table's extents are taken from the two grids, so azimuth must have been computed with this
  // same grids.rs.
  const auto nT = static_cast<hsize_t>(azimuth.thetas.size()), nR = static_cast<hsize_t>(grids.rs.size());
  Group group(create_group(file_, "Phi", true));
  const bool ok = group.valid() &&
                  write_dataset(group.get(), "Phi_ICDF", H5T_NATIVE_DOUBLE, {nR, nT}, azimuth.phi.data()) &&
                  write_dataset(group.get(), "Thetas", H5T_NATIVE_DOUBLE, {nT}, azimuth.thetas.data()) &&
                  write_dataset(group.get(), "Random numbers", H5T_NATIVE_DOUBLE, {nR}, grids.rs.data()) &&
                  group.close();
  return ok || fail("group", "Phi");
}

// A new empty file beside the destination, for the build to fill.
bool make_temporary_beside(const std::string &destination, std::string &temporary) {
  // g_mkstemp_full replaces the X's in place, so pattern afterwards holds the real name. The file
  // has to be in the destination's directory because a rename works only within one file system.
  std::string pattern = destination + ".XXXXXX";
  // 0666 under the umask, as for any new file: mkstemp's 0600 would make an
  // installed database unreadable to others.
  const int fd = g_mkstemp_full(pattern.data(), O_RDWR | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  // The descriptor served to claim the name; HDF5 opens the file by path.
  close(fd);
  temporary = pattern;
  return true;
}

// Values out of range are dropped without a message, and n of 0 or less gives an empty list. For
// example 26, 8, 26, 0, 120 becomes 8, 26.
std::vector<int> sorted_elements(const int *elements, int n) {
  std::vector<int> list;
  for (int i = 0; i < n; ++i)
    if (elements[i] >= 1 && elements[i] <= qelvox_aux::max_atomic_number) list.push_back(elements[i]);
  std::sort(list.begin(), list.end());
  // std::unique removes neighbouring duplicates only, so the sort must come first.
  list.erase(std::unique(list.begin(), list.end()), list.end());
  return list;
}

// Once the temporary file exists there is no early return: failures run down to the end, where the
// file is removed.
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
    // The grids and tables are computed only once the file could be created, so an unwritable
    // destination fails before the long work.
    const SharedGrids grids(sizes);
    // Tables arrive element by element through the callback and are written there.
    ok = compute_element_tables(elements, sizes, grids,
                                [&](ElementTables &&t) { return writer.write_element(t, sizes, grids); });
    if (ok) ok = writer.write_azimuth(compute_azimuth_tables(sizes, grids.rs), grids);
  }
  if (ok) {
    // The close comes before the rename, so that what takes the destination's name is a finished
    // file.
    ok = writer.close();
  } else {
    writer.abandon();
  }
  if (ok && g_rename(temporary.c_str(), filename) != 0) {
    std::fprintf(stderr, "Could not rename %s to HDF5 QEL-VOX data file %s: %s\n", temporary.c_str(), filename,
                 g_strerror(errno));
    ok = false;
  }
  // After a successful rename nothing is left under the temporary name. After a failure the
  // destination still holds what it held before.
  if (!ok) g_remove(temporary.c_str());
  return ok;
}

}  // namespace

}  // namespace qelvox_data

// Returns 1 on success and 0 on failure; null pointers give 0 without a message. elements must
// hold at least n_elements values.
int qel_db_elements(const char *filename, const int *elements, int n_elements) {
  if (filename == nullptr || elements == nullptr) return 0;
  const std::vector<int> list = qelvox_data::sorted_elements(elements, n_elements);
  if (list.empty()) {
    std::fprintf(stderr, "No atomic number between 1 and 94 given for HDF5 QEL-VOX data file %s\n", filename);
    return 0;
  }
  return qelvox_data::build(filename, list) ? 1 : 0;
}

// Builds the database for atomic numbers 1 to max_atomic_number; a null filename is caught in
// qel_db_elements.
int qel_db(char *filename) {
  std::vector<int> all(qelvox_aux::max_atomic_number);
  for (int Z = 1; Z <= qelvox_aux::max_atomic_number; ++Z) all[Z - 1] = Z;
  return qel_db_elements(filename, all.data(), static_cast<int>(all.size()));
}
