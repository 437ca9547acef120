// The physics database reader: locating the file, a thin access handle with
// a stack of open groups, and the load of the tables of one input's
// elements into the engine's in-memory record.
//
// The file is not trusted: every dataset's rank and extents are checked
// against the tables it belongs with before the record is handed out, so
// a damaged or foreign file is refused with a message instead of letting
// the simulation index past an array.

#include <glib.h>
#include <glib/gstdio.h>
#include <hdf5.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/input/engine_input.h"
#include "hdf5/hdf5_cache.h"
#include "physics_db/tables.h"
#include "qel_aux.h"
#include "qel_data.h"
#include "qel_registry_win.h"

// ---------------------------------------------------------------- locating

int qel_get_hdf5_data_file(char **hdf5_filePtr) {
  // A path the caller already has is kept without a check that it can be read. The pointer must
  // therefore be null or valid on entry.
  if (*hdf5_filePtr != nullptr) return 1;
  char *registry_path = nullptr;
  // A failed query ends the search; the current directory is tried only when the registry names a
  // file that cannot be read.
  if (!qel_registry_win_query(QEL_REGISTRY_WIN_DATA, &registry_path)) return 0;
  if (g_access(registry_path, R_OK) == 0) {
    *hdf5_filePtr = registry_path;
    // The registry's string is handed on without a copy, so the caller now owns it.
    return 1;
  }
  std::fprintf(stderr,
               "HDF5 data file %s found in registry is not accessible\nTrying file in current directory instead\n",
               registry_path);
  // Freed only now, because the message above still prints it.
  g_free(registry_path);
  if (g_access("qelvoxdata.h5", R_OK) == 0) {
    *hdf5_filePtr = g_strdup("qelvoxdata.h5");
    // A copy rather than the literal, so that the caller can release the path with g_free
    // whichever way it was found.
    return 1;
  }
  std::fprintf(stderr, "No readable HDF5 data file qelvoxdata.h5 in the current directory either\n");
  return 0;
}

// ---------------------------------------------------------- access handle

namespace {

// Longest kind text accepted. A longer one counts as unreadable and is not printed in the message.
constexpr std::size_t max_kind_length = 512;
constexpr char expected_kind[] = QEL_HDF5_DATA_KIND;  // with its NUL: 14 bytes

// Closes the open dataset and its dataspace.
void close_dataset(hdf5_vars *hv) {
  // The tests and the reset to -1 make a second call harmless, which the loader's destructor
  // relies on. The dataspace is closed before the dataset it came from.
  if (hv->dspace_id >= 0) H5Sclose(hv->dspace_id);
  if (hv->dset_id >= 0) H5Dclose(hv->dset_id);
  hv->dset_id = hv->dspace_id = -1;
}

// The checks of an open database's root attributes; false after a message.
bool check_root_attributes(hid_t file, const char *filename) {
  // H5Aexists gives 0 for a missing attribute and a negative value for an error, and both are
  // refused. The kind is checked first, since the version means nothing in a foreign file.
  if (H5Aexists(file, "kind") <= 0) {
    std::fprintf(stderr, "QEL-VOX HDF5 data file %s does not contain the kind attribute\n", filename);
    return false;
  }
  std::string kind;
  // The whole stored text is kept, embedded NULs included, for the byte compare.
  const bool kind_read = qelvox_cache::read_kind_attribute(file, kind) && kind.size() <= max_kind_length;
  // The length test comes first, so memcmp cannot read past a short text. The terminating NUL is
  // part of the comparison: a kind that begins with the expected letters and goes on with others
  // is refused, while bytes after the NUL are ignored.
  if (!kind_read || kind.size() < sizeof expected_kind ||
      std::memcmp(kind.data(), expected_kind, sizeof expected_kind) != 0) {
    std::fprintf(stderr, "QEL-VOX HDF5 data file %s does not have the correct kind attribute\n", filename);
    std::fprintf(stderr, "Expected QEL_HDF5_DATA but found %s\n", kind_read ? kind.c_str() : "");
    std::fprintf(stderr, "Aborting\n");
    return false;
  }
  if (H5Aexists(file, "version") <= 0) {
    std::fprintf(stderr, "QEL-VOX HDF5 data file %s does not contain the version attribute\n", filename);
    return false;
  }
  double version = 0.0;
  if (!qelvox_cache::read_version_attribute(file, version)) {
    std::fprintf(stderr, "QEL-VOX HDF5 data file %s version tag could not be read\n", filename);
    return false;
  }
  // Written as a negated comparison so that a NaN version is refused too; version < minimum would
  // let it pass.
  if (!(version >= QEL_HDF5_DATA_MIN_VERSION)) {
    std::fprintf(stderr, "QEL-VOX HDF5 data file %s version is too old\nGenerate a new file with qelvox-db\n",
                 filename);
    return false;
  }
  const int revision = qelvox_cache::read_atomic_data_revision(file);
  // Only an older revision is refused; an equal or newer one is accepted.
  if (revision < qelvox_cache::atomic_data_revision) {
    std::fprintf(stderr,
                 "QEL-VOX HDF5 data file %s was made from older atomic data (revision %d, this program needs %d)\n"
                 "Rebuild it with qelvox-db (scripts/run-example.sh rebuilds it)\n",
                 filename, revision, qelvox_cache::atomic_data_revision);
    return false;
  }
  return true;
}

}  // namespace

// Every identifier is held by a handle until the access record takes it
// over, so that a failure anywhere closes what was opened.
hdf5_vars *qel_db_open(char *filename) {
  // The File handle closes the file on the early returns below, until release hands the identifier
  // to the record.
  qelvox_cache::File file = qelvox_cache::open_file(filename, H5F_ACC_RDONLY);
  if (!file.valid()) {
    std::fprintf(stderr, "Cannot open QEL-VOX HDF5 data file %s for reading\n", filename);
    return nullptr;
  }
  if (!check_root_attributes(file.get(), filename)) return nullptr;
  // g_malloc0 ends the program when memory runs out, so there is no null to test for. The record
  // is later released with g_free.
  auto *hv = static_cast<hdf5_vars *>(g_malloc0(sizeof(hdf5_vars)));
  hv->file_id = file.release();
  hv->group_id = nullptr;
  hv->n_group_id = 0;
  // The zeros of g_malloc0 would not do here: close_dataset takes an identifier of 0 or more as
  // open.
  hv->dset_id = -1;
  hv->dspace_id = -1;
  return hv;
}

// The name is looked up in the innermost open group, or in the file's root when none is open. On
// success the new group becomes the innermost; on failure the stack is unchanged.
int qel_db_open_group(hdf5_vars *hv, char *group_name) {
  const hid_t parent = hv->n_group_id > 0 ? hv->group_id[hv->n_group_id - 1] : hv->file_id;
  qelvox_cache::Group group(H5Gopen2(parent, group_name, H5P_DEFAULT));
  if (!group.valid()) {
    std::fprintf(stderr, "Could not open group %s for reading\n", group_name);
    return 0;
  }
  // The stack grows before the handle gives up the identifier, so the group has an owner
  // throughout.
  hv->group_id = g_renew(hid_t, hv->group_id, hv->n_group_id + 1);
  hv->group_id[hv->n_group_id++] = group.release();
  return 1;
}

// Closes the innermost group, so groups must be closed in the reverse of the order they were
// opened. With none open, or when HDF5 refuses, the stack stays as it was.
int qel_db_close_group(hdf5_vars *hv) {
  if (hv->n_group_id < 1 || H5Gclose(hv->group_id[hv->n_group_id - 1]) < 0) {
    std::fprintf(stderr, "Could not close group\n");
    return 0;
  }
  // With the last group the array goes too, which is why qel_db_close has nothing but the record
  // to free.
  if (--hv->n_group_id == 0) {
    g_free(hv->group_id);
    hv->group_id = nullptr;
  } else {
    hv->group_id = g_renew(hid_t, hv->group_id, hv->n_group_id);
  }
  return 1;
}

// Opens a dataset of the innermost group and keeps it open for qel_db_read_dataset. On success
// *dims is a new array that the caller releases with g_free; on failure *ndims, *dims and any
// dataset already open are left untouched.
int qel_db_open_dataset(hdf5_vars *hv, char *dataset_name, int *ndims, int **dims) {
  if (hv->n_group_id < 1) {
    std::fprintf(stderr, "Could not open dataset %s\n", dataset_name);
    return 0;
  }
  qelvox_cache::Dataset dataset(H5Dopen2(hv->group_id[hv->n_group_id - 1], dataset_name, H5P_DEFAULT));
  if (!dataset.valid()) {
    std::fprintf(stderr, "Could not open dataset %s\n", dataset_name);
    return 0;
  }
  qelvox_cache::Space space(H5Dget_space(dataset.get()));
  const int rank = space.valid() ? H5Sget_simple_extent_ndims(space.get()) : -1;
  // At least one entry even for a scalar dataset of rank 0 or a failed query, so that data() is a
  // usable pointer.
  std::vector<hsize_t> extents(static_cast<std::size_t>(std::max(rank, 1)));
  if (rank < 0 || H5Sget_simple_extent_dims(space.get(), extents.data(), nullptr) != rank) {
    std::fprintf(stderr, "Could not get dataspace\n");
    return 0;
  }
  int *reversed = static_cast<int *>(g_malloc0_n(static_cast<std::size_t>(std::max(rank, 1)), sizeof(int)));
  for (int i = 0; i < rank; ++i) {
    // HDF5 lists the slowest index first, the engine's column-major arrays the fastest. A table
    // stored as 3 by 2 is reported as 2, 3 and its values need no reordering.
    const hsize_t e = extents[static_cast<std::size_t>(rank - 1 - i)];
    reversed[i] = e > static_cast<hsize_t>(INT_MAX) ? -1 : static_cast<int>(e);  // -1: refused by the loader
  }
  // The record holds one dataset at a time: one left open is closed first.
  close_dataset(hv);
  // The new identifiers move in only after every check has passed and the old dataset is closed.
  hv->dset_id = dataset.release();
  hv->dspace_id = space.release();
  *ndims = rank;
  *dims = reversed;
  return 1;
}

// Reads the whole dataset, so data must have room for the product of the extents reported on
// opening. type describes the memory, and HDF5 converts from the stored type where they differ.
int qel_db_read_dataset(hdf5_vars *hv, void *data, hid_t type) {
  const herr_t status = H5Dread(hv->dset_id, type, H5S_ALL, H5S_ALL, H5P_DEFAULT, data);
  // The dataset is closed whether or not the read succeeded, so a caller never closes it after
  // this call.
  close_dataset(hv);
  if (status < 0) {
    std::fprintf(stderr, "Could not read dataset\n");
    return 0;
  }
  return 1;
}

// With groups still open nothing is closed or freed and the caller keeps the record. Otherwise the
// record is gone on return, even when the result is 0.
int qel_db_close(hdf5_vars *hv) {
  if (hv->n_group_id > 0) {
    std::fprintf(stderr, "Closing hdf5 file before all groups were closed!!!\n");
    return 0;
  }
  const herr_t status = H5Fclose(hv->file_id);
  g_free(hv);
  return status < 0 ? 0 : 1;
}

// ------------------------------------------------------------------ loading

namespace {

using qelvox_aux::Array1D;
using qelvox_aux::ColumnMajorArray;
using qelvox_aux::qel_hdf5;
using qelvox_aux::qel_hdf5_z;

// No table of the database comes close: a larger extent is a damaged file.
constexpr long max_dataset_values = 64L * 1024 * 1024;

// Owns the access record during a load. A load that succeeds ends with close, which reports
// errors; one that fails simply returns, and the destructor closes what is still open. The group
// and read methods forward to the C functions above and add the trace output.
class Loader {
 public:
  Loader(hdf5_vars *hv, const char *path, bool verbose) : hv_(hv), path_(path), verbose_(verbose) {}
  ~Loader() {
    // A failed load leaves groups, perhaps a dataset, open; close them and
    // the file.
    if (hv_ == nullptr) return;
    // The dataset and the groups go before the file, because HDF5 keeps a file open while objects
    // in it are. The record is freed last, as the identifiers are read from it.
    close_dataset(hv_);
    for (int i = 0; i < hv_->n_group_id; ++i) H5Gclose(hv_->group_id[i]);
    g_free(hv_->group_id);
    H5Fclose(hv_->file_id);
    g_free(hv_);
  }
  // Two copies would close the same identifiers and free the same record twice.
  Loader(const Loader &) = delete;
  Loader &operator=(const Loader &) = delete;

  bool close() {
    hdf5_vars *hv = hv_;
    // Given up before the close, since qel_db_close frees the record and the destructor must not
    // touch it again.
    hv_ = nullptr;
    return qel_db_close(hv) == 1;
  }

  bool open_group(const char *name, bool trace = true) {
    if (verbose_ && trace) std::printf("Opening group %s\n", name);
    // The cast is needed because the C function takes a char pointer; it does not change the name.
    return qel_db_open_group(hv_, const_cast<char *>(name)) == 1;
  }
  bool close_group(const char *name, bool trace = true) {
    if (verbose_ && trace) std::printf("Closing group %s\n", name);
    return qel_db_close_group(hv_) == 1;
  }

  // Reads a whole dataset of the given rank into an array with its stored
  // extents reversed.
  template <class T, std::size_t Rank>
  bool read(const char *name, const char *trace, ColumnMajorArray<T, Rank> &out, hid_t type,
            std::array<long, Rank> lower_bounds = ones<Rank>()) {
    if (verbose_) std::printf("%s\n", trace);
    int ndims = 0;
    int *dims = nullptr;
    if (!qel_db_open_dataset(hv_, const_cast<char *>(name), &ndims, &dims)) return false;
    // Owned from here on, so that the early returns below release it too.
    std::unique_ptr<int, decltype(&g_free)> owned_dims(dims, g_free);
    std::array<long, Rank> extents{};
    long total = 1;
    bool fits = ndims == static_cast<int>(Rank);
    for (std::size_t i = 0; fits && i < Rank; ++i) {
      extents[i] = dims[i];
      // Dividing before multiplying keeps the product from overflowing. With 100000 values so far
      // and a next extent of 1000, the limit 67108864 / 1000 is 67108, so the dataset is refused.
      // The first half of the test rejects empty extents and the -1 that stands for one too large
      // for an int.
      fits = dims[i] > 0 && total <= max_dataset_values / dims[i];
      if (fits) total *= dims[i];
    }
    if (!fits) {
      std::fprintf(stderr, "Wrong dimensions found after opening dataset\n");
      close_dataset(hv_);
      return false;
    }
    // The array is sized only now that the extents have passed, and it then holds exactly as many
    // values as the read delivers. lower_bounds sets the first index of each dimension, 1 unless
    // the caller says otherwise.
    out.resize(extents, lower_bounds);
    return qel_db_read_dataset(hv_, out.data(), type) == 1;
  }

  // Returns false in every case, so that a check can end in "fits || refuse".
  bool refuse(const char *group, const char *what) {
    std::fprintf(stderr, "QEL-VOX HDF5 data file %s: %s in group %s do not fit together\n", path_, what, group);
    return false;
  }

  template <std::size_t Rank>
  static std::array<long, Rank> ones() {
    std::array<long, Rank> a;
    a.fill(1);
    return a;
  }

 private:
  hdf5_vars *hv_;
  const char *path_;
  bool verbose_;
};

// Equal neighbours are allowed: 0, 1, 1, 2 passes and 0, 2, 1 does not. A NaN between others fails
// the negated comparison. The finite test on the two ends also covers a grid of one value, for
// which the loop does not run, and an infinity inside an ascending grid would have to reach an end
// as well.
bool ascending(const Array1D<double> &grid) {
  const std::span<const double> v = grid;
  for (std::size_t i = 1; i < v.size(); ++i)
    if (!(v[i] >= v[i - 1])) return false;
  return !v.empty() && std::isfinite(v.front()) && std::isfinite(v.back());
}

long length(const Array1D<double> &a) { return a.extent(0); }

// Highest shell index accepted from a file; load_compton_profiles refuses a table that names a
// higher one.
constexpr int max_library_shell = 30;

// Loads the azimuth tables, which belong to no element and so are read once, from the file's root.
bool load_phi(Loader &db, qel_hdf5 &tables) {
  const hid_t d = QEL_H5T_NATIVE_DOUBLE;
  if (!db.open_group("Phi") || !db.read("Phi_ICDF", "Opening dataset Phi_ICDF", tables.phi_icdf, d) ||
      !db.read("Thetas", "Opening dataset Thetas", tables.thetas, d) ||
      !db.read("Random numbers", "Opening dataset Random numbers", tables.randomnumbers, d) ||
      !db.close_group("Phi", false))
    return false;
  // The first index of phi_icdf runs over the thetas and the second over the random numbers, the
  // reverse of the stored extents. The grids need two points at least, as one point has no
  // interval to interpolate in.
  if (tables.phi_icdf.extent(0) != length(tables.thetas) || tables.phi_icdf.extent(1) != length(tables.randomnumbers) ||
      length(tables.thetas) < 2 || length(tables.randomnumbers) < 2 || !ascending(tables.thetas) ||
      !ascending(tables.randomnumbers))
    return db.refuse("Phi", "\"Phi_ICDF\", \"Thetas\" and \"Random numbers\"");
  return true;
}

// The yields are read with a lower bound of 0, so that they are indexed by shell number like the
// XRF table. At least nine are required, for shells 0 to 8, even when the M lines are not used.
bool load_theta(Loader &db, qel_hdf5_z &t) {
  const hid_t d = QEL_H5T_NATIVE_DOUBLE;
  if (!db.open_group("Theta_ICDF") ||
      !db.read("RayleighTheta_ICDF", "Opening dataset RayleighTheta_ICDF", t.rayleightheta_icdf, d) ||
      !db.read("ComptonTheta_ICDF", "Opening dataset ComptonTheta_ICDF", t.comptontheta_icdf, d) ||
      !db.read("Corrected fluorescence yields", "Opening dataset corrected fluorescence yields", t.fluoryieldscorr, d,
               {0}) ||
      !db.read("Energies", "Opening dataset energies", t.energies, d) ||
      !db.read("Random numbers", "Opening dataset random numbers", t.randomnumbers, d) ||
      !db.close_group("Theta_ICDF"))
    return false;
  const long nE = length(t.energies), nR = length(t.randomnumbers);
  const bool fits = t.rayleightheta_icdf.extent(0) == nE && t.rayleightheta_icdf.extent(1) == nR &&
                    t.comptontheta_icdf.extent(0) == nE && t.comptontheta_icdf.extent(1) == nR && nE >= 2 &&
                    nR >= 2 && t.fluoryieldscorr.extent(0) >= 9 && ascending(t.energies) && ascending(t.randomnumbers);
  return fits || db.refuse("Theta_ICDF", "the angle tables, \"Energies\", \"Random numbers\" and the yields");
}

bool load_interaction_probabilities(Loader &db, qel_hdf5_z &t) {
  const hid_t d = QEL_H5T_NATIVE_DOUBLE;
  auto &ip = t.interaction_probs;
  if (!db.open_group("Interaction probabilities") || !db.read("Energies", "Opening dataset energies", ip.energies, d) ||
      !db.read("Rayleigh and Compton probabilities", "Opening dataset Rayleigh and Compton probabilities",
               ip.rayl_and_compt, d))
    return false;
  // The builder stores two rows of n values, which arrive here as (n, 2). The group is closed only
  // after this test, and on failure the loader's destructor closes it.
  if (ip.rayl_and_compt.extent(1) != 2) {
    std::fprintf(stderr, "Wrong dimensions found after opening dataset\n");
    return false;
  }
  if (!db.close_group("Interaction probabilities")) return false;
  const bool fits = ip.rayl_and_compt.extent(0) == length(ip.energies) && length(ip.energies) >= 2 &&
                    ascending(ip.energies);
  return fits || db.refuse("Interaction probabilities", "\"Energies\" and \"Rayleigh and Compton probabilities\"");
}

// Seven datasets share two lengths: nS, the number of shells, and nP, the length of the Qs grid.
// The two matrices must match both and the other grids must match nP.
bool load_compton_profiles(Loader &db, qel_hdf5_z &t) {
  const hid_t d = QEL_H5T_NATIVE_DOUBLE;
  auto &cp = t.compton_profiles;
  if (!db.open_group("Compton profiles") ||
      !db.read("Shell indices", "Opening Shell indices", cp.shell_indices, QEL_H5T_NATIVE_INT) ||
      !db.read("Qs", "Opening Qs", cp.qs, d) ||
      !db.read("Partial profile CDF", "Opening Partial profile CDF", cp.profile_partial_cdf, d) ||
      !db.read("Partial profile CDF inverted", "Opening Partial profile CDF inverted", cp.profile_partial_cdf_inv, d) ||
      !db.read("Qs inverted", "Opening Qs inverted", cp.qs_inv, d) ||
      !db.read("Random numbers", "Opening Random numbers", cp.random_numbers, d) ||
      !db.read("Total profile ICDF", "Opening Total profile ICDF", cp.profile_total_icdf, d) ||
      !db.close_group("Compton profiles"))
    return false;
  const long nS = cp.shell_indices.extent(0), nP = length(cp.qs);
  bool fits = cp.profile_partial_cdf.extent(0) == nS && cp.profile_partial_cdf.extent(1) == nP &&
              cp.qs_inv.extent(0) == nS && cp.qs_inv.extent(1) == nP && length(cp.profile_partial_cdf_inv) == nP &&
              length(cp.random_numbers) == nP && length(cp.profile_total_icdf) == nP && nP >= 2 &&
              ascending(cp.qs) && ascending(cp.profile_partial_cdf_inv) && ascending(cp.random_numbers);
  // The loop is entered only if the extents fit, and it stops at the first index outside 0 to
  // max_library_shell. The array is indexed from 1 and has at least one entry, since read refuses
  // empty datasets.
  for (long s = 1; fits && s <= nS; ++s) fits = cp.shell_indices(s) >= 0 && cp.shell_indices(s) <= max_library_shell;
  return fits || db.refuse("Compton profiles", "the profile tables, their grids and \"Shell indices\"");
}

// What to load, settled once from the input and the options and then the same for all elements.
struct LoadPlan {
  // The position of an element here, counted from 1, is also its place in qel_hdf5_zs and the
  // second index of precalc_xrf_cs.
  std::vector<int> uniqZ;
  int nlines;
  // The last shell loaded, itself included: 3 stands for the four shells 0 to 3.
  int last_shell;
  // Points into the table of group names; the plan does not own it.
  const char *cascade_group;
  bool variance_reduction;
};

// Fills precalc_xrf_cs, indexed by shell from 0, element position and line, both from 1. With five
// elements and no M lines it holds 4 by 5 by 113 values. Only the chosen cascade group is read,
// and in it only the elements of the sample.
bool load_xrf(Loader &db, qel_hdf5_z &t, const LoadPlan &plan) {
  const long nZ = static_cast<long>(plan.uniqZ.size());
  t.precalc_xrf_cs.resize({plan.last_shell + 1, nZ, plan.nlines}, {0, 1, 1});
  if (!db.open_group("Precalculated XRF cross sections") || !db.open_group(plan.cascade_group)) return false;
  for (int s = 0; s <= plan.last_shell; ++s) {
    // The copy supplies a text that ends in NUL, as the C functions need.
    const std::string shell(qelvox_aux::shell_names[s]);
    if (!db.open_group(shell.c_str())) return false;
    for (long k = 1; k <= nZ; ++k) {
      const char *name = qelvox_aux::elements[plan.uniqZ[k - 1]];
      // The buffer takes the whole stored extent, whatever nlines is.
      Array1D<double> line_values;
      std::string trace = std::string("Opening dataset ") + name;
      if (!db.read(name, trace.c_str(), line_values, QEL_H5T_NATIVE_DOUBLE)) return false;
      // A dataset may hold more lines than are wanted, and then the first nlines are taken. One
      // with fewer is refused, because the copy below would run past its end.
      if (line_values.extent(0) < plan.nlines) return db.refuse(shell.c_str(), "the line datasets and the line count");
      for (int l = 1; l <= plan.nlines; ++l) t.precalc_xrf_cs(s, k, l) = line_values(l);
    }
    if (!db.close_group(shell.c_str())) return false;
  }
  return db.close_group(plan.cascade_group) && db.close_group("Precalculated XRF cross sections");
}

// t.z must already be set and within range, as it selects the group. The parts are opened inside
// the element's group, so that group is closed last.
bool load_element(Loader &db, qel_hdf5_z &t, const LoadPlan &plan) {
  const char *name = qelvox_aux::elements[t.z];
  if (!db.open_group(name) || !load_theta(db, t) || !load_interaction_probabilities(db, t) ||
      !load_compton_profiles(db, t))
    return false;
  // Without variance reduction this large table is neither read nor sized, and precalc_xrf_cs
  // stays as it was created.
  if (plan.variance_reduction && !load_xrf(db, t, plan)) return false;
  return db.close_group(name);
}

// Two switches choose among four kinds: both on gives the full cascade, Auger alone the
// non-radiative one. The kinds count from 1 and the names from 0, hence the - 1.
const char *cascade_group_name(const qel_main_options &options) {
  const int kind = options.use_cascade_auger ? (options.use_cascade_radiative ? qelvox_aux::qel_cascade_full
                                                                              : qelvox_aux::qel_cascade_nonradiative)
                                             : (options.use_cascade_radiative ? qelvox_aux::qel_cascade_radiative
                                                                              : qelvox_aux::qel_cascade_none);
  return qelvox_aux::cascade_group_names[kind - 1];
}

}  // namespace

// Opens the file, plans the load, then reads the shared tables followed by one record for each
// element of the sample. Returns 1 with the tables in *out, which qel_free_hdf5_F later releases,
// or 0 with *out untouched.
int qel_init_from_hdf5(char *path, qel_inputFPtr input, qel_hdf5FPtr *out, qel_main_options options) {
  if (path == nullptr) {
    std::fprintf(stderr, "No QEL-VOX HDF5 data file given\n");
    return 0;
  }
  hdf5_vars *hv = qel_db_open(path);
  if (hv == nullptr) return 0;
  // Takes over the record straight away, so each return below closes the file.
  Loader db(hv, path, options.extra_verbose == 1);

  LoadPlan plan;
  plan.uniqZ = qelvox_aux::unique_sample_elements(qelvox_aux::from_handle(input)->composition);
  // The line count and the last shell belong together: 219 lines with shells 0 to 8 when M lines
  // are used, otherwise 113 lines with shells 0 to 3.
  plan.nlines = options.use_M_lines == 1 ? 219 : 113;
  plan.last_shell = options.use_M_lines == 1 ? 8 : 3;
  plan.cascade_group = cascade_group_name(options);
  plan.variance_reduction = options.use_variance_reduction != 0;
  for (int Z : plan.uniqZ) {
    // Checked before anything is loaded, because Z later indexes both the element names and uniqz.
    if (Z < 1 || Z > qelvox_aux::max_atomic_number) {
      std::fprintf(stderr, "Atomic number %d has no tables in QEL-VOX HDF5 data file %s\n", Z, path);
      return 0;
    }
  }

  auto tables = std::make_unique<qel_hdf5>();
  if (!load_phi(db, *tables)) return 0;
  const long nZ = static_cast<long>(plan.uniqZ.size());
  tables->qel_hdf5_zs.resize({nZ});
  // Maps an atomic number back to its position: for a sample of 8 and 26, uniqz(26) is 2.
  // qel_update_input_from_hdf5 takes 0 as not loaded.
  tables->uniqz.resize({qelvox_aux::max_atomic_number});
  for (long k = 1; k <= nZ; ++k) {
    qel_hdf5_z &t = tables->qel_hdf5_zs(k);
    t.z = plan.uniqZ[k - 1];
    t.zindex = static_cast<int>(k);
    tables->uniqz(t.z) = static_cast<int>(k);
    if (!load_element(db, t, plan)) return 0;
  }
  // The tables are handed out only after a clean close; if it fails they are freed with the
  // unique_ptr.
  if (!db.close()) return 0;
  *out = qelvox_aux::to_handle(tables.release());
  return 1;
}

// Points the elements of the layers at their loaded records. These are pointers into
// tables_handle, so the tables must outlive their use through the input. The result is 1 even when
// elements do not match, which is reported by message alone.
int qel_update_input_from_hdf5(qel_inputFPtr input, qel_hdf5FPtr tables_handle) {
  qelvox_aux::qel_input &engine = *qelvox_aux::from_handle(input);
  const qel_hdf5 &tables = *qelvox_aux::from_handle(tables_handle);
  const std::vector<int> uniqZ = qelvox_aux::unique_sample_elements(engine.composition);
  const long n_records = tables.qel_hdf5_zs.extent(0);
  for (std::size_t k = 1; k <= uniqZ.size(); ++k) {
    const long position = static_cast<long>(k);
    // Compares position by position with the list the load would have used; the bound is tested
    // first, so a shorter record array is not overrun.
    if (position > n_records || tables.qel_hdf5_zs(position).z != uniqZ[k - 1])
      std::fprintf(stderr, "Error from qel_update_input_from_hdf5: elements inconsistency\n");
  }
  // Each element is linked to its own record; one that was not loaded
  // stays unlinked.
  for (int l = 1; l <= engine.composition.n_layers; ++l) {
    qelvox_aux::qel_layer &layer = engine.composition.layers(l);
    // Sized on the first call only; a later call with other tables reuses the array and overwrites
    // its pointers.
    if (!layer.qel_hdf5_z_local.allocated()) layer.qel_hdf5_z_local.resize({layer.n_elements});
    for (int i = 1; i <= layer.n_elements; ++i) {
      const int Z = layer.Z(i);
      // uniqz is looked up only if it was allocated and Z lies in its range; otherwise the element
      // counts as not loaded.
      const int k = (tables.uniqz.allocated() && Z >= 1 && Z <= qelvox_aux::max_atomic_number) ? tables.uniqz(Z) : 0;
      layer.qel_hdf5_z_local(i).ptr = k > 0 ? &tables.qel_hdf5_zs(k) : nullptr;
    }
  }
  return 1;
}

// Takes the address of the handle so that it can be set to null for the caller. Pointers set by
// qel_update_input_from_hdf5 into these tables are invalid afterwards.
void qel_free_hdf5_F(qel_hdf5FPtr *handle) {
  if (handle == nullptr) return;
  // The tables are deleted when owned goes out of scope, after the handle has been cleared.
  std::unique_ptr<qel_hdf5> owned(qelvox_aux::from_handle(*handle));
  *handle = nullptr;
}
