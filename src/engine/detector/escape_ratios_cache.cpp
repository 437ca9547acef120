// The per-user cache of escape ratios, "qelvox-escape-ratios.h5": one
// group per computed set, keyed by the XML text of its input, only ever
// appended to. A stored set serves every input with the same detector
// crystal; a search takes the newest such group.
//
// Everything read from the file is treated as outside input: every extent
// is checked against the others, texts are terminated, axes must ascend.

#include <glib.h>
#include <glib/gstdio.h>
#include <hdf5.h>
#include <libxml/xmlmemory.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "hdf5/hdf5_cache.h"
#include "qel_aux.h"
#include "qel_detector.h"
#include "qel_xml.h"

namespace {

using namespace qelvox_cache;

// Used in two ways by crystals_match: as a fraction of the first value for thickness and density,
// and as an absolute difference for weight fractions. A thickness of 0.05 thus allows a deviation
// of 5e-12, while a value of 0 matches only an exact 0.
constexpr double match_tolerance = 1e-10;
// Line slots per element; the writer uses it as the middle extent of the fluorescence table, and
// the reader refuses a table with another one.
constexpr hsize_t n_lines = QEL_ESCAPE_RATIOS_N_LINES;

constexpr cache_kind escape_ratios_kind{QEL_HDF5_ESCAPE_RATIOS_KIND, "Escape ratios", "kind tag",
                                        QEL_HDF5_ESCAPE_RATIOS_MIN_VERSION, false};

// ---- Writing ------------------------------------------------------------------

bool record_is_writable(const qel_escape_ratios *r) {
  // The limits mirror what the reader accepts: open_dataset refuses a zero extent and read_ratios
  // fewer than two Compton output energies, so a record let through with less would be stored but
  // could never be read back.
  return r != nullptr && r->n_elements > 0 && r->n_fluo_input_energies > 0 && r->n_compton_input_energies > 0 &&
         r->n_compton_output_energies > 1 && r->Z != nullptr && r->fluo_escape_ratios != nullptr &&
         r->fluo_escape_input_energies != nullptr && r->compton_escape_ratios != nullptr &&
         r->compton_escape_input_energies != nullptr && r->compton_escape_output_energies != nullptr &&
         r->qel_input_string != nullptr;
}

bool write_ratios_group(hid_t file, const std::string &name, const qel_escape_ratios &r) {
  PropertyList list = creation_order_list(H5P_GROUP_CREATE);
  if (!list.valid()) return false;
  Group group(H5Gcreate2(file, name.c_str(), H5P_DEFAULT, list.get(), H5P_DEFAULT));
  if (!group.valid()) return false;
  const auto n_el = static_cast<hsize_t>(r.n_elements);
  const auto n_fluo = static_cast<hsize_t>(r.n_fluo_input_energies);
  const auto n_in = static_cast<hsize_t>(r.n_compton_input_energies);
  const auto n_out = static_cast<hsize_t>(r.n_compton_output_energies);
  const hsize_t elements_dims[1] = {n_el};
  // HDF5 extents run from slowest to fastest, the reverse of the record's (e, l, i) notation with
  // the element fastest. With 94 elements, the ratio at offset (e-1) + 94 * ((l-1) + 109 * (i-1))
  // becomes entry [i-1][l-1][e-1], so the buffer is written without reordering.
  const hsize_t fluo_dims[3] = {n_fluo, n_lines, n_el};
  const hsize_t fluo_in_dims[1] = {n_fluo};
  // The incident energy is the fastest index of the Compton table, so its count comes last;
  // read_ratios takes the two counts back in this same order.
  const hsize_t compton_dims[2] = {n_out, n_in};
  const hsize_t compton_in_dims[1] = {n_in};
  const hsize_t compton_out_dims[1] = {n_out};
  // The terminating zero is stored with the text, hence the extra one.
  const hsize_t text_dims[1] = {std::strlen(r.qel_input_string) + 1};
  const hid_t g = group.get();
  // The chain stops at the first dataset that fails, and closing the group counts as part of the
  // write: a failed close also yields false.
  return write_dataset(g, "elements", H5T_NATIVE_INT, 1, elements_dims, r.Z) &&
         write_dataset(g, "fluo escape ratios", H5T_NATIVE_DOUBLE, 3, fluo_dims, r.fluo_escape_ratios) &&
         write_dataset(g, "fluo escape input energies", H5T_NATIVE_DOUBLE, 1, fluo_in_dims,
                       r.fluo_escape_input_energies) &&
         write_dataset(g, "compton escape ratios", H5T_NATIVE_DOUBLE, 2, compton_dims, r.compton_escape_ratios) &&
         write_dataset(g, "compton escape input energies", H5T_NATIVE_DOUBLE, 1, compton_in_dims,
                       r.compton_escape_input_energies) &&
         write_dataset(g, "compton escape output energies", H5T_NATIVE_DOUBLE, 1, compton_out_dims,
                       r.compton_escape_output_energies) &&
         write_dataset(g, "qel_input_string", H5T_NATIVE_SCHAR, 1, text_dims, r.qel_input_string) && group.close();
}

// ---- Match test --------------------------------------------------------------

bool relative_differs(double a, double b) { return !(std::fabs(a - b) <= match_tolerance * std::fabs(a)); }

// Layers and the elements within them are compared by position, so the same composition listed in
// another order does not match. The comparisons are written as "not within tolerance", which makes
// a NaN on either side a mismatch.
bool crystals_match(const qel_detector *A, const qel_detector *B) {
  if (A == nullptr || B == nullptr) return false;
  if (A->n_crystal_layers != B->n_crystal_layers) return false;
  // The layer counts are known to be equal here, so one index serves both arrays.
  for (int k = 0; k < A->n_crystal_layers; ++k) {
    const qel_layer &a = A->crystal_layers[k];
    const qel_layer &b = B->crystal_layers[k];
    if (relative_differs(a.thickness, b.thickness) || relative_differs(a.density, b.density)) return false;
    if (a.n_elements != b.n_elements) return false;
    for (int i = 0; i < a.n_elements; ++i) {
      if (a.Z[i] != b.Z[i]) return false;
      // Weight fractions are compared absolutely, unlike thickness and density: a trace element's
      // fraction near 0 would otherwise have to agree almost to the last digit.
      if (!(std::fabs(a.weight[i] - b.weight[i]) <= match_tolerance)) return false;
    }
  }
  return true;
}

// ---- Reading a group -------------------------------------------------------

// One dataset of a stored set, opened with its extents.
struct stored_dataset {
  Dataset dataset;
  std::vector<hsize_t> dims;
  // The product cannot overflow for a dataset that open_dataset accepted, since that keeps it
  // within a 32-bit signed integer.
  hsize_t total() const {
    hsize_t n = 1;
    for (hsize_t d : dims) n *= d;
    return n;
  }
};

// Opens a dataset of the given rank; false after the rank message when
// its rank differs, or after a message when it is missing.
bool open_dataset(hid_t group, const char *name, std::size_t rank, const char *rank_message, stored_dataset &out) {
  out.dataset = Dataset(H5Dopen2(group, name, H5P_DEFAULT));
  if (!out.dataset.valid() || !dataset_extents(out.dataset.get(), out.dims)) {
    std::fprintf(stderr, "Could not open dataset %s\n", name);
    return false;
  }
  // Must come before any use of the extents: read_ratios indexes dims[0] to dims[2] relying on
  // this rank.
  if (out.dims.size() != rank) {
    std::fprintf(stderr, "%s", rank_message);
    return false;
  }
  // Extents that could not be held in the record's int counts are
  // refused before anything is allocated for them.
  hsize_t total = 1;
  // The limit is divided by the extent instead of multiplying first, so the test itself cannot
  // overflow; the check for 0 comes earlier and protects the division. For extents 50000 x 50000
  // the second pass finds 50000 > 2147483647 / 50000 = 42949 and refuses, while 1990 x 109 x 94 =
  // 20389540 passes.
  for (hsize_t d : out.dims) {
    if (d == 0 || d > static_cast<hsize_t>(std::numeric_limits<int>::max()) ||
        total > static_cast<hsize_t>(std::numeric_limits<std::int32_t>::max()) / d) {
      std::fprintf(stderr, "Dataset %s has an unusable size\n", name);
      return false;
    }
    total *= d;
  }
  return true;
}

template <class T>
bool read_into(stored_dataset &stored, hid_t memory_type, T *&values) {
  // g_try_new returns null where g_new would end the program, so a large stored extent only fails
  // this read. The buffer belongs to the record from here on, even when H5Dread fails, and is
  // released by qel_free_escape_ratios.
  values = g_try_new(T, stored.total());
  if (values == nullptr) return false;
  return H5Dread(stored.dataset.get(), memory_type, H5S_ALL, H5S_ALL, H5P_DEFAULT, values) >= 0;
}

// Returns false so that a caller can report the damage and give up in one return statement.
[[nodiscard]] bool refuse(const char *name, const char *what) {
  std::fprintf(stderr, "Escape ratios group %s is damaged: %s\n", name, what);
  return false;
}

// The datasets of a matching group, each extent checked against the
// others; false after a message, the record then partly filled.
bool read_ratios(hid_t group, const char *name, qel_escape_ratios &r) {
  stored_dataset elements, fluo, fluo_in, compton, compton_in, compton_out;
  // open_dataset prints its own message, so its failures return plain false; the other failures go
  // through refuse, which names the group.
  if (!open_dataset(group, "elements", 1, "Number of dimensions of elements must be equal to 1\n", elements))
    return false;
  r.n_elements = static_cast<int>(elements.dims[0]);
  if (!read_into(elements, H5T_NATIVE_INT, r.Z)) return refuse(name, "elements cannot be read");
  for (int e = 0; e < r.n_elements; ++e)
    if (r.Z[e] < 1 || r.Z[e] > 94) return refuse(name, "atomic number out of range");

  if (!open_dataset(group, "fluo escape ratios", 3, "Number of dimensions of fluo escape ratios must be equal to 3\n",
                    fluo))
    return false;
  // The element extent must equal the length of the elements dataset, as the table is indexed with
  // that count as its stride.
  if (fluo.dims[1] != n_lines || fluo.dims[2] != elements.dims[0])
    return refuse(name, "fluo escape ratios do not have 109 line slots per element");
  r.n_fluo_input_energies = static_cast<int>(fluo.dims[0]);
  if (!read_into(fluo, H5T_NATIVE_DOUBLE, r.fluo_escape_ratios))
    return refuse(name, "fluo escape ratios cannot be read");

  if (!open_dataset(group, "fluo escape input energies", 1,
                    "Number of dimensions of fluo escape input energies must be equal to 1\n", fluo_in))
    return false;
  // The lengths are compared before ascending runs, because it is given the count from the ratios
  // table and would otherwise read past a shorter axis.
  if (fluo_in.dims[0] != fluo.dims[0]) return refuse(name, "fluo escape input energies do not fit the ratios");
  if (!read_into(fluo_in, H5T_NATIVE_DOUBLE, r.fluo_escape_input_energies) ||
      !ascending(r.fluo_escape_input_energies, r.n_fluo_input_energies))
    return refuse(name, "fluo escape input energies are not ascending");

  if (!open_dataset(group, "compton escape ratios", 2,
                    "Number of dimensions of compton escape ratios must be equal to 2\n", compton))
    return false;
  r.n_compton_output_energies = static_cast<int>(compton.dims[0]);
  r.n_compton_input_energies = static_cast<int>(compton.dims[1]);
  if (r.n_compton_output_energies < 2) return refuse(name, "fewer than two compton escape output energies");
  if (!read_into(compton, H5T_NATIVE_DOUBLE, r.compton_escape_ratios))
    return refuse(name, "compton escape ratios cannot be read");

  if (!open_dataset(group, "compton escape input energies", 1,
                    "Number of dimensions of compton escape input energies must be equal to 1\n", compton_in))
    return false;
  if (compton_in.dims[0] != compton.dims[1]) return refuse(name, "compton escape input energies do not fit the ratios");
  // A stored set gets an axis array of its own here, whereas a freshly calculated record shares
  // one array between both input axes. qel_free_escape_ratios compares the two pointers and
  // handles both cases.
  if (!read_into(compton_in, H5T_NATIVE_DOUBLE, r.compton_escape_input_energies) ||
      !ascending(r.compton_escape_input_energies, r.n_compton_input_energies))
    return refuse(name, "compton escape input energies are not ascending");

  if (!open_dataset(group, "compton escape output energies", 1,
                    "Number of dimensions of compton escape output energies must be equal to 1\n", compton_out))
    return false;
  if (compton_out.dims[0] != compton.dims[0])
    return refuse(name, "compton escape output energies do not fit the ratios");
  if (!read_into(compton_out, H5T_NATIVE_DOUBLE, r.compton_escape_output_energies) ||
      !ascending(r.compton_escape_output_energies, r.n_compton_output_energies))
    return refuse(name, "compton escape output energies are not ascending");
  return true;
}

// An escape-ratio cache of an older version is ours and of no more use.
int delete_and_recreate(const char *path) {
  std::fprintf(stderr, "The file will be deleted and recreated\n");
  if (g_remove(path) != 0) {
    std::fprintf(stderr, "Could not delete file %s... Fatal error\n", path);
    return 0;
  }
  // The path function takes a modifiable char **, so it works on a copy and the caller's const
  // path stays untouched.
  char *same_path = strdup(path);
  if (same_path == nullptr) return 0;
  const int created = qel_get_escape_ratios_file(&same_path, 1);
  std::free(same_path);
  return created == 0 ? 0 : 1;
}

}  // namespace

extern "C" {

int qel_create_empty_escape_ratios_hdf5_file(const char *path) {
  qel_init_hdf5();
  return create_empty_file(path, QEL_HDF5_ESCAPE_RATIOS_KIND, "escape ratios");
}

int qel_update_escape_ratios_hdf5_file(const char *path, qel_escape_ratios *escape_ratios) {
  qel_init_hdf5();
  // Checked before the file is touched, so an incomplete record leaves no partial group behind.
  if (!record_is_writable(escape_ratios)) {
    std::fprintf(stderr, "No complete escape ratios to store in %s\n", path);
    return 0;
  }
  return append_group(path, QEL_HDF5_ESCAPE_RATIOS, "the escape ratios", [&](hid_t file, const std::string &name) {
    return write_ratios_group(file, name, *escape_ratios);
  });
}

// Only the crystal layers decide; inputs that differ in sample, excitation or geometry still
// match. A missing input or detector is no match.
int qel_check_escape_ratios_match(qel_input *A, qel_input *B) {
  if (A == nullptr || B == nullptr) return 0;
  return crystals_match(A->detector, B->detector) ? 1 : 0;
}

// Returns 0 on failure, leaving *escape_ratios as it was. A return of 1 means the search went
// through; *escape_ratios is then the record, owned by the caller, or null when no group was
// taken.
int qel_find_escape_ratios_match(const char *path, qel_input *input, qel_escape_ratios **escape_ratios,
                                 qel_main_options options) {
  qel_init_hdf5();
  qel_escape_ratios *found = nullptr;
  const auto search_file = [&](hid_t file) {
    qel_input *current = through_key_text(input);
    // When through_key_text gives nothing, the caller's own input is compared instead; only the
    // copy is freed after the search.
    qel_input *compared = current != nullptr ? current : input;
    group_search search{"escape ratios", options,
                        [&](qel_input &stored) { return qel_check_escape_ratios_match(&stored, compared) == 1; },
                        [&](hid_t group, const char *name, char *text) {
                          // Zeroed, so that a record read_ratios leaves half filled can be freed
                          // whole. It takes over the key text at once, which is therefore released
                          // with it on refusal as well.
                          auto *record = g_new0(qel_escape_ratios, 1);
                          record->qel_input_string = text;
                          if (!read_ratios(group, name, *record)) {
                            qel_free_escape_ratios(record);
                            return false;
                          }
                          // Set only after every dataset has passed its checks, so a partly read
                          // record never reaches the caller.
                          found = record;
                          return true;
                        }};
    const herr_t status = search_groups(file, search);
    if (current != nullptr) qel_free_input(current);
    return status;
  };
  if (search_cache(
          path, escape_ratios_kind, qel_create_empty_escape_ratios_hdf5_file, [&] { return delete_and_recreate(path); },
          search_file) == 0) {
    // The search may fail after a record was already taken; freeing accepts null when none was.
    qel_free_escape_ratios(found);
    return 0;
  }
  *escape_ratios = found;
  return 1;
}

int qel_get_escape_ratios_file(char **path, int create) {
  return cache_file(path, create, "qelvox-escape-ratios.h5", G_FILE_TEST_EXISTS,
                    qel_create_empty_escape_ratios_hdf5_file);
}

}  // extern "C"
