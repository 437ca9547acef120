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
#include <utility>
#include <vector>

#include <unistd.h>

#include "qel_aux.h"
#include "qel_detector.h"
#include "qel_xml.h"

namespace {

constexpr char kind_name[] = QEL_HDF5_ESCAPE_RATIOS_KIND;
// sizeof counts the terminating NUL, and both the writer and the search use this size. A stored
// tag that merely begins with the same letters therefore fails the comparison at the position of
// the NUL.
constexpr std::size_t kind_size = sizeof kind_name;  // 23, with the NUL
constexpr std::size_t kind_buffer_size = 512;
constexpr double match_tolerance = 1e-10;
constexpr hsize_t n_lines = QEL_ESCAPE_RATIOS_N_LINES;

// ---- HDF5 handles -------------------------------------------------------

template <herr_t (*Close)(hid_t)>
class Handle {
 public:
  Handle() = default;
  explicit Handle(hid_t id) : id_(id) {}
  Handle(Handle &&other) noexcept : id_(std::exchange(other.id_, -1)) {}
  Handle(const Handle &) = delete;
  Handle &operator=(const Handle &) = delete;
  Handle &operator=(Handle &&other) noexcept {
    if (this != &other) {
      close();
      id_ = std::exchange(other.id_, -1);
    }
    return *this;
  }
  ~Handle() { close(); }
  hid_t get() const { return id_; }
  bool valid() const { return id_ >= 0; }
  // Closes now; false when closing failed.
  bool close() {
    // The id is given up before Close runs, so a later close() or the destructor does nothing,
    // even after a failure. An empty handle reports true, which is why callers that need an open
    // object also test valid().
    const hid_t id = std::exchange(id_, -1);
    return id < 0 || Close(id) >= 0;
  }

 private:
  hid_t id_ = -1;
};
using File = Handle<H5Fclose>;
using Group = Handle<H5Gclose>;
using Dataset = Handle<H5Dclose>;
using Space = Handle<H5Sclose>;
using Attribute = Handle<H5Aclose>;
using Type = Handle<H5Tclose>;
using PropertyList = Handle<H5Pclose>;

// Returns an empty handle on failure, so callers need a single valid() test. Both flags are set
// because HDF5 refuses to index the creation order without tracking it, and iterate_groups looks
// for the index flag.
PropertyList creation_order_list(hid_t list_class) {
  PropertyList list(H5Pcreate(list_class));
  if (list.valid() && H5Pset_link_creation_order(list.get(), H5P_CRT_ORDER_TRACKED | H5P_CRT_ORDER_INDEXED) < 0)
    list.close();
  return list;
}

// ---- Writing ------------------------------------------------------------------

bool write_dataset(hid_t location, const char *name, hid_t type, int rank, const hsize_t *dims, const void *data) {
  Space space(H5Screate_simple(rank, dims, nullptr));
  if (!space.valid()) return false;
  Dataset dataset(H5Dcreate2(location, name, type, space.get(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT));
  if (!dataset.valid()) return false;
  if (H5Dwrite(dataset.get(), type, H5S_ALL, H5S_ALL, H5P_DEFAULT, data) < 0) return false;
  // Closed explicitly so that a failing close counts as a failed write; the destructor would drop
  // that result.
  return dataset.close();
}

bool write_file_attributes(hid_t file) {
  const double version = g_ascii_strtod("5.0", nullptr);
  Space scalar(H5Screate(H5S_SCALAR));
  if (!scalar.valid()) return false;
  Attribute version_attribute(
      H5Acreate2(file, "version", H5T_NATIVE_DOUBLE, scalar.get(), H5P_DEFAULT, H5P_DEFAULT));
  if (!version_attribute.valid() || H5Awrite(version_attribute.get(), H5T_NATIVE_DOUBLE, &version) < 0 ||
      !version_attribute.close())
    return false;
  Type string_type(H5Tcopy(H5T_C_S1));
  if (!string_type.valid() || H5Tset_size(string_type.get(), kind_size) < 0 ||
      H5Tset_strpad(string_type.get(), H5T_STR_NULLTERM) < 0)
    return false;
  Attribute kind_attribute(H5Acreate2(file, "kind", string_type.get(), scalar.get(), H5P_DEFAULT, H5P_DEFAULT));
  return kind_attribute.valid() && H5Awrite(kind_attribute.get(), string_type.get(), kind_name) >= 0 &&
         kind_attribute.close();
}

// "user 2024-05-01T12:34:56.123456Z" (UTC), the microsecond moved on
// until the name is free, so that two appends never collide.
std::string free_group_name(hid_t file) {
  const char *user = g_get_user_name();
  GDateTime *time = g_date_time_new_now_utc();
  std::string name;
  // The stamp is formatted again in each pass, so a carry comes out right: one microsecond after
  // 12:34:56.999999 the name says 12:34:57.000000. After a million taken names the last one tried
  // is returned.
  for (int attempt = 0; attempt < 1000000; ++attempt) {
    gchar *stamp = g_date_time_format(time, "%Y-%m-%dT%H:%M:%S");
    char buffer[1024];
    std::snprintf(buffer, sizeof buffer, "%s %s.%06dZ", user != nullptr ? user : "unknown", stamp,
                  g_date_time_get_microsecond(time));
    g_free(stamp);
    name = buffer;
    // Zero means that no such link exists; a positive answer (taken) and a negative one (error)
    // both move on to the next microsecond.
    if (H5Lexists(file, name.c_str(), H5P_DEFAULT) == 0) break;
    GDateTime *next = g_date_time_add(time, 1);
    g_date_time_unref(time);
    time = next;
  }
  g_date_time_unref(time);
  return name;
}

bool record_is_writable(const qel_escape_ratios *r) {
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
  const hsize_t fluo_dims[3] = {n_fluo, n_lines, n_el};
  const hsize_t fluo_in_dims[1] = {n_fluo};
  // Output energies form the rows here, so the value for output o and input i lies at o * n_in +
  // i; read_ratios takes the extents in the same order.
  const hsize_t compton_dims[2] = {n_out, n_in};
  const hsize_t compton_in_dims[1] = {n_in};
  const hsize_t compton_out_dims[1] = {n_out};
  const hsize_t text_dims[1] = {std::strlen(r.qel_input_string) + 1};
  const hid_t g = group.get();
  // The first failing dataset ends the chain and leaves the group half filled;
  // qel_update_escape_ratios_hdf5_file then unlinks it.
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

// ---- Reading the file's attributes -----------------------------------------

// The stored "kind" text; false when it is not a readable fixed-length
// string. At most the first 511 bytes are kept, NUL-terminated.
bool read_kind(hid_t file, std::string &kind) {
  Attribute attribute(H5Aopen(file, "kind", H5P_DEFAULT));
  if (!attribute.valid()) return false;
  Type type(H5Aget_type(attribute.get()));
  // For a variable-length string H5Aread would store a pointer instead of characters, so only
  // fixed-length strings go on.
  if (!type.valid() || H5Tget_class(type.get()) != H5T_STRING || H5Tis_variable_str(type.get()) != 0) return false;
  Type native(H5Tget_native_type(type.get(), H5T_DIR_ASCEND));
  const std::size_t size = H5Tget_size(type.get());
  if (!native.valid() || size == 0) return false;
  Space space(H5Aget_space(attribute.get()));
  if (!space.valid() || H5Sget_simple_extent_npoints(space.get()) != 1) return false;
  std::vector<char> text(size + 1, '\0');
  if (H5Aread(attribute.get(), native.get(), text.data()) < 0) return false;
  kind.assign(text.data(), std::min(size, kind_buffer_size - 1));
  return true;
}

bool read_version(hid_t file, double &version) {
  Attribute attribute(H5Aopen(file, "version", H5P_DEFAULT));
  if (!attribute.valid()) return false;
  Space space(H5Aget_space(attribute.get()));
  // H5Aread takes no length, so an attribute with more than one value would write past version;
  // the test for a single point prevents this. HDF5 converts other stored floating-point types to
  // double.
  return space.valid() && H5Sget_simple_extent_npoints(space.get()) == 1 &&
         H5Aread(attribute.get(), H5T_NATIVE_DOUBLE, &version) >= 0;
}

// ---- Match test --------------------------------------------------------------

bool relative_differs(double a, double b) { return !(std::fabs(a - b) <= match_tolerance * std::fabs(a)); }

// Compares only the crystal layers, position by position, so the same layers or elements in
// another order do not match. Two detectors without crystal layers do match, as the loop then has
// nothing to compare.
bool crystals_match(const qel_detector *A, const qel_detector *B) {
  if (A == nullptr || B == nullptr) return false;
  if (A->n_crystal_layers != B->n_crystal_layers) return false;
  for (int k = 0; k < A->n_crystal_layers; ++k) {
    const qel_layer &a = A->crystal_layers[k];
    const qel_layer &b = B->crystal_layers[k];
    // The tolerance scales with the value from A, which is the stored input during a search: for a
    // thickness of 0.05, differences up to about 5e-12 still match. A stored 0 matches only 0, and
    // a NaN on either side counts as a difference.
    if (relative_differs(a.thickness, b.thickness) || relative_differs(a.density, b.density)) return false;
    if (a.n_elements != b.n_elements) return false;
    for (int i = 0; i < a.n_elements; ++i) {
      if (a.Z[i] != b.Z[i]) return false;
      // Weights are compared by absolute difference, unlike thickness and density: 0.3 and
      // 0.3000000002 differ, as 2e-10 exceeds the tolerance. The negated test makes a NaN weight a
      // mismatch.
      if (!(std::fabs(a.weight[i] - b.weight[i]) <= match_tolerance)) return false;
    }
  }
  return true;
}

// The input as its key text gives it back: stored inputs went through the
// "%g" of the XML writer, so the current input must go through it too, or
// a crystal given with more digits would never find its own entry. NULL
// when the input cannot be written or read back.
qel_input *through_key_text(qel_input *input) {
  char *text = nullptr;
  // "%g" keeps six significant digits: a thickness of 0.12345678 is stored as 0.123457, about 2e-6
  // off in relative terms and so far outside the tolerance of crystals_match.
  if (qel_write_input_xml_to_string(&text, input) == 0 || text == nullptr) return nullptr;
  qel_input *read_back = nullptr;
  if (qel_read_input_xml_from_string(text, &read_back) == 0) read_back = nullptr;
  xmlFree(text);
  return read_back;
}

// ---- Reading a group -------------------------------------------------------

struct qel_escape_ratios_data {
  qel_escape_ratios **escape_ratios;
  qel_input *input;  // the current input, through its key text
  qel_main_options options;
};

bool dataset_extents(hid_t dataset, std::vector<hsize_t> &dims) {
  Space space(H5Dget_space(dataset));
  if (!space.valid()) return false;
  const int rank = H5Sget_simple_extent_ndims(space.get());
  if (rank < 0) return false;
  dims.assign(static_cast<std::size_t>(rank), 0);
  // A scalar dataset has rank 0 and no extents, so dims stays empty; the callers' rank tests then
  // turn it away.
  return rank == 0 || H5Sget_simple_extent_dims(space.get(), dims.data(), nullptr) == rank;
}

// The key text of a group, NUL-terminated, in xmlMalloc memory.
char *read_key_text(hid_t group) {
  Dataset dataset(H5Dopen2(group, "qel_input_string", H5P_DEFAULT));
  if (!dataset.valid()) return nullptr;
  std::vector<hsize_t> dims;
  if (!dataset_extents(dataset.get(), dims) || dims.size() != 1 || dims[0] < 1 ||
      dims[0] > static_cast<hsize_t>(std::numeric_limits<int>::max() - 1))
    return nullptr;
  Type type(H5Dget_type(dataset.get()));
  if (!type.valid() || H5Tget_class(type.get()) != H5T_INTEGER || H5Tget_size(type.get()) != 1) return nullptr;
  const std::size_t length = static_cast<std::size_t>(dims[0]);
  // One byte more than stored, because the stored text need not end in a NUL. If it does, the
  // second one changes nothing.
  auto *text = static_cast<char *>(xmlMalloc(length + 1));
  if (text == nullptr) return nullptr;
  if (H5Dread(dataset.get(), H5T_NATIVE_SCHAR, H5S_ALL, H5S_ALL, H5P_DEFAULT, text) < 0) {
    xmlFree(text);
    return nullptr;
  }
  text[length] = '\0';
  return text;
}

// One dataset of a stored set, opened with its extents.
struct stored_dataset {
  Dataset dataset;
  std::vector<hsize_t> dims;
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
  if (out.dims.size() != rank) {
    std::fprintf(stderr, "%s", rank_message);
    return false;
  }
  // Extents that could not be held in the record's int counts are
  // refused before anything is allocated for them.
  hsize_t total = 1;
  for (hsize_t d : out.dims) {
    // Dividing the limit avoids an overflow in the product: with extents 50000 and 50000 the
    // second pass compares 50000 with 2147483647 / 50000 = 42949 and refuses. The zero test comes
    // first because d is the divisor.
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
  // g_try_new returns null where g_new would abort the program, so a size that cannot be allocated
  // leads to a refusal. After a failed read the array stays in the record, and the callback frees
  // it with the rest.
  values = g_try_new(T, stored.total());
  if (values == nullptr) return false;
  return H5Dread(stored.dataset.get(), memory_type, H5S_ALL, H5S_ALL, H5P_DEFAULT, values) >= 0;
}

// The order is strict: two equal neighbours fail, and so does a single infinite or NaN value.
bool ascending(const double *values, int n) {
  for (int i = 0; i < n; ++i)
    if (!std::isfinite(values[i]) || (i > 0 && !(values[i] > values[i - 1]))) return false;
  return true;
}

[[nodiscard]] bool refuse(const char *name, const char *what) {
  std::fprintf(stderr, "Escape ratios group %s is damaged: %s\n", name, what);
  return false;
}

// The datasets of a matching group, each extent checked against the
// others; false after a message, the record then partly filled.
bool read_ratios(hid_t group, const char *name, qel_escape_ratios &r) {
  stored_dataset elements, fluo, fluo_in, compton, compton_in, compton_out;
  if (!open_dataset(group, "elements", 1, "Number of dimensions of elements must be equal to 1\n", elements))
    return false;
  // This cast and those below keep the value, as open_dataset limited each extent to the range of
  // int. The elements are read first because the fluo ratios are checked against their count.
  r.n_elements = static_cast<int>(elements.dims[0]);
  if (!read_into(elements, H5T_NATIVE_INT, r.Z)) return refuse(name, "elements cannot be read");
  for (int e = 0; e < r.n_elements; ++e)
    if (r.Z[e] < 1 || r.Z[e] > 94) return refuse(name, "atomic number out of range");

  if (!open_dataset(group, "fluo escape ratios", 3, "Number of dimensions of fluo escape ratios must be equal to 3\n",
                    fluo))
    return false;
  // A matching total size would not be enough: each extent must agree, or values would be read
  // under the wrong line or element.
  if (fluo.dims[1] != n_lines || fluo.dims[2] != elements.dims[0])
    return refuse(name, "fluo escape ratios do not have 109 line slots per element");
  r.n_fluo_input_energies = static_cast<int>(fluo.dims[0]);
  if (!read_into(fluo, H5T_NATIVE_DOUBLE, r.fluo_escape_ratios)) return refuse(name, "fluo escape ratios cannot be read");

  if (!open_dataset(group, "fluo escape input energies", 1,
                    "Number of dimensions of fluo escape input energies must be equal to 1\n", fluo_in))
    return false;
  // The energy count was taken from the ratios, and ascending reads that many values from this
  // axis. The test therefore has to come before it, or a shorter axis would be read past its end.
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

bool is_group(hid_t location, const char *name) {
  H5O_info_t info;
#if H5_VERSION_GE(1, 12, 0)
  // This form takes the wanted fields, and the basic ones include the object type. A link whose
  // target is missing makes the query fail, so it counts as no group and is passed over.
  if (H5Oget_info_by_name3(location, name, &info, H5O_INFO_BASIC, H5P_DEFAULT) < 0) return false;
#else
  if (H5Oget_info_by_name(location, name, &info, H5P_DEFAULT) < 0) return false;
#endif
  return info.type == H5O_TYPE_GROUP;
}

}  // namespace

// The group-iteration callback: 1 stop (found), 0 go on, -1 error.
static herr_t qel_read_single_escape_ratios(hid_t g_id, const char *name, const H5L_info_t *, void *op_data) {
  auto *data = static_cast<qel_escape_ratios_data *>(op_data);
  if (data->options.extra_verbose == 1) std::printf("Checking escape ratios group with name %s\n", name);
  // Only groups hold sets; whatever else a file links is passed over.
  if (!is_group(g_id, name)) return 0;
  Group group(H5Gopen2(g_id, name, H5P_DEFAULT));
  // A damaged group ends the whole search: -1 makes H5Literate return a negative value, and
  // qel_find_escape_ratios_match then returns 0 instead of trying older groups.
  if (!group.valid()) {
    std::fprintf(stderr, "Error opening group %s\n", name);
    return -1;
  }
  char *text = read_key_text(group.get());
  if (text == nullptr) {
    std::fprintf(stderr, "Could not read the input of group %s\n", name);
    return -1;
  }
  qel_input *stored = nullptr;
  if (qel_read_input_xml_from_string(text, &stored) == 0 || stored == nullptr) {
    std::fprintf(stderr, "Could not parse the input of group %s\n", name);
    xmlFree(text);
    return -1;
  }
  // The stored input goes first, so its values set the relative tolerance. Only the key text has
  // been read so far; the ratio arrays are loaded for a match alone.
  const bool match = qel_check_escape_ratios_match(stored, data->input) == 1;
  qel_free_input(stored);
  if (!match) {
    xmlFree(text);
    if (data->options.extra_verbose == 1) std::printf("No match in escape ratios\n");
    return 0;
  }
  // Zeroed, so that pointers read_ratios did not reach are null when a partly filled record is
  // freed. The record also takes over text, which must not be freed separately from then on.
  auto *record = g_new0(qel_escape_ratios, 1);
  record->qel_input_string = text;
  if (!read_ratios(group.get(), name, *record)) {
    qel_free_escape_ratios(record);
    return -1;
  }
  *data->escape_ratios = record;
  if (data->options.extra_verbose == 1) std::printf("Match in escape ratios\n");
  return 1;
}

namespace {

// A name beside path that no file has yet.
std::string aside_name(const char *path) {
  std::string candidate = std::string(path) + ".bak";
  // Tries the suffix .bak, then .bak.1 up to .bak.9999. If all are taken, the last name is
  // returned although it exists, so the caller has to test again.
  for (int i = 1; g_file_test(candidate.c_str(), G_FILE_TEST_EXISTS) && i < 10000; ++i)
    candidate = std::string(path) + ".bak." + std::to_string(i);
  return candidate;
}

// A file without the attributes this system writes may not be ours: it is
// kept under a new name, and an empty cache takes its place.
int move_aside_and_recreate(const char *path, qel_escape_ratios **escape_ratios) {
  const std::string aside = aside_name(path);
  // The existence test covers the case in which aside_name ran out of names; on POSIX systems the
  // rename would otherwise replace the last backup.
  if (g_file_test(aside.c_str(), G_FILE_TEST_EXISTS) || g_rename(path, aside.c_str()) != 0) {
    std::fprintf(stderr, "Could not move file %s aside... Fatal error\n", path);
    return 0;
  }
  std::fprintf(stderr, "The file was moved to %s and a new one will be created\n", aside.c_str());
  if (qel_create_empty_escape_ratios_hdf5_file(path) == 0) return 0;
  *escape_ratios = nullptr;
  return 1;
}

// An escape-ratio cache of an older version is ours and of no more use.
int delete_and_recreate(const char *path, qel_escape_ratios **escape_ratios) {
  std::fprintf(stderr, "The file will be deleted and recreated\n");
  if (g_remove(path) != 0) {
    std::fprintf(stderr, "Could not delete file %s... Fatal error\n", path);
    return 0;
  }
  // The called function wants a modifiable pointer that it may replace, hence a copy. With the
  // file just removed, its existence test fails and it goes on to create an empty cache.
  char *same_path = strdup(path);
  if (same_path == nullptr) return 0;
  const int created = qel_get_escape_ratios_file(&same_path, 1);
  std::free(same_path);
  if (created == 0) return 0;
  *escape_ratios = nullptr;
  return 1;
}

herr_t iterate_groups(hid_t file, qel_escape_ratios_data &data) {
  // Newest first where the file tracks creation order, as ours do.
  H5_index_t index = H5_INDEX_NAME;
  PropertyList list(H5Gget_create_plist(file));
  unsigned flags = 0;
  // Files without the creation-order index are walked backwards by name. As free_group_name puts
  // the user first and the time after it, that still gives newest first among one user's groups.
  if (list.valid() && H5Pget_link_creation_order(list.get(), &flags) >= 0 && (flags & H5P_CRT_ORDER_INDEXED) != 0)
    index = H5_INDEX_CRT_ORDER;
  hsize_t position = 0;
  // The result is 1 after a match, 0 when the groups were passed without one, and negative on an
  // error.
  return H5Literate(file, index, H5_ITER_DEC, &position, qel_read_single_escape_ratios, &data);
}

}  // namespace

extern "C" {

int qel_create_empty_escape_ratios_hdf5_file(const char *path) {
  qel_init_hdf5();
  // Built beside the target and moved into place only when complete.
  const std::string temporary = std::string(path) + ".new-" + std::to_string(getpid());
  bool ok = false;
  {
    PropertyList list = creation_order_list(H5P_FILE_CREATE);
    File file(list.valid() ? H5Fcreate(temporary.c_str(), H5F_ACC_TRUNC, list.get(), H5P_DEFAULT) : -1);
    ok = file.valid() && write_file_attributes(file.get());
    // close() stands first so that it runs even when writing failed, and a failed close spoils the
    // result. The block ends the life of both handles before the rename.
    ok = file.close() && ok;
  }
  // On POSIX systems the rename replaces an existing target in one step, so another process sees
  // either the old file or the complete new one.
  if (!ok || g_rename(temporary.c_str(), path) != 0) {
    g_remove(temporary.c_str());
    std::fprintf(stderr, "Could not create escape ratios HDF5 file %s\n", path);
    return 0;
  }
  return 1;
}

int qel_update_escape_ratios_hdf5_file(const char *path, qel_escape_ratios *escape_ratios) {
  qel_init_hdf5();
  if (!record_is_writable(escape_ratios)) {
    std::fprintf(stderr, "No complete escape ratios to store in %s\n", path);
    return 0;
  }
  if (qel_get_hdf5_kind(path) != QEL_HDF5_ESCAPE_RATIOS) {
    std::fprintf(stderr, "Cannot open file %s for read/write\n", path);
    return 0;
  }
  File file(H5Fopen(path, H5F_ACC_RDWR, H5P_DEFAULT));
  if (!file.valid()) {
    std::fprintf(stderr, "Cannot open file %s for read/write\n", path);
    return 0;
  }
  const std::string name = free_group_name(file.get());
  bool ok = write_ratios_group(file.get(), name, *escape_ratios);
  // A set half written must not be found by a later search.
  if (!ok && H5Lexists(file.get(), name.c_str(), H5P_DEFAULT) > 0) H5Ldelete(file.get(), name.c_str(), H5P_DEFAULT);
  // Flush and close stand before ok in these two lines so that they run after a failed write too,
  // which carries the removal of the link to the file.
  ok = H5Fflush(file.get(), H5F_SCOPE_GLOBAL) >= 0 && ok;
  ok = file.close() && ok;
  if (!ok) {
    std::fprintf(stderr, "Could not store the escape ratios in %s\n", path);
    return 0;
  }
  return 1;
}

int qel_check_escape_ratios_match(qel_input *A, qel_input *B) {
  if (A == nullptr || B == nullptr) return 0;
  return crystals_match(A->detector, B->detector) ? 1 : 0;
}

// Returns 1 with a null record when nothing matched or the file was replaced by an empty one.
// Returns 0 on an error and then leaves the caller's pointer as it was. A found record belongs to
// the caller.
int qel_find_escape_ratios_match(const char *path, qel_input *input, qel_escape_ratios **escape_ratios,
                                 qel_main_options options) {
  qel_init_hdf5();
  File file(H5Fis_hdf5(path) > 0 ? H5Fopen(path, H5F_ACC_RDONLY, H5P_DEFAULT) : -1);
  if (!file.valid()) {
    std::fprintf(stderr, "Cannot open file %s for reading\n", path);
    return 0;
  }
  if (H5Aexists(file.get(), "kind") <= 0) {
    std::fprintf(stderr, "Escape ratios file %s does not contain the kind tag\n", path);
    // The old file must be closed before the move, since a new file is about to be created under
    // the same path.
    file.close();
    return move_aside_and_recreate(path, escape_ratios);
  }
  std::string kind;
  // A readable file of another kind is left untouched and the search fails, whereas a missing tag
  // leads to a new file. The length is tested before memcmp so that a short text is not read past
  // its end.
  if (!read_kind(file.get(), kind) || kind.size() < kind_size || std::memcmp(kind.data(), kind_name, kind_size) != 0) {
    std::fprintf(stderr, "Escape ratios file %s does not have the correct kind attribute\n", path);
    std::fprintf(stderr, "Expected %s but found %s\n", kind_name, kind.c_str());
    std::fprintf(stderr, "Aborting\n");
    return 0;
  }
  double version = 0.0;
  if (H5Aexists(file.get(), "version") <= 0 || !read_version(file.get(), version)) {
    std::fprintf(stderr, "Escape ratios file %s does not contain the version tag\n", path);
    file.close();
    return move_aside_and_recreate(path, escape_ratios);
  }
  if (version < QEL_HDF5_ESCAPE_RATIOS_MIN_VERSION) {
    std::fprintf(stderr, "Escape ratios file %s is not compatible with this version of QEL-VOX\n", path);
    file.close();
    return delete_and_recreate(path, escape_ratios);
  }

  qel_input *current = through_key_text(input);
  qel_escape_ratios *found = nullptr;
  // When the round trip through text failed, the input itself is compared instead, so the search
  // still runs.
  qel_escape_ratios_data data{&found, current != nullptr ? current : input, options};
  const herr_t status = iterate_groups(file.get(), data);
  if (current != nullptr) qel_free_input(current);
  if (status < 0) {
    qel_free_escape_ratios(found);
    return 0;
  }
  if (!file.close()) {
    std::fprintf(stderr, "Error closing %s... Fatal error\n", path);
    qel_free_escape_ratios(found);
    return 0;
  }
  *escape_ratios = found;
  return 1;
}

// path is both argument and result: a null *path is replaced by a default in the user's data
// directory, copied with strdup so that the caller can release it with free. With create equal to
// 0, a return of 1 says that the path is known, not that the file exists.
int qel_get_escape_ratios_file(char **path, int create) {
  if (*path == nullptr) {
    gchar *default_path = g_build_filename(g_get_user_data_dir(), "QEL-VOX", "qelvox-escape-ratios.h5", nullptr);
    *path = strdup(default_path);
    g_free(default_path);
    if (*path == nullptr) return 0;
  }
  if (g_file_test(*path, G_FILE_TEST_EXISTS) || create == 0) return 1;
  gchar *directory = g_path_get_dirname(*path);
  // Missing parent directories are created too, with access for the owner only; a directory that
  // already exists counts as success.
  if (g_mkdir_with_parents(directory, 0700) != 0) {
    std::fprintf(stderr, "Could not create directory: %s\n", directory);
    g_free(directory);
    return 0;
  }
  g_free(directory);
  return qel_create_empty_escape_ratios_hdf5_file(*path);
}

}  // extern "C"
