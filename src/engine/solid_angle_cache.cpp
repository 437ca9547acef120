// The per-user cache of solid-angle grids, "qelvox-solid-angles.h5": one
// group per computed grid, keyed by the XML text of its input, only ever
// appended to. A search takes the newest group whose stored input the
// grid also serves for the current input.
//
// Everything read from the file is treated as outside input: extents are
// checked against each other, texts are terminated, axes must ascend.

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

#include "engine/solid_angle.h"
#include "qel_aux.h"
#include "qel_pht.h"
#include "qel_xml.h"

namespace {

using qelvox_solid_angle::depth_layer;

constexpr char kind_name[] = QEL_HDF5_SOLID_ANGLES_KIND;
constexpr std::size_t kind_size = sizeof kind_name;  // 22, with the NUL
// Longest kind text, with its NUL, that read_kind leaves visible to a message.
constexpr std::size_t kind_buffer_size = 512;
// One-sided: a stored grid may fall short of the wanted depth range by this much at either end and
// still serve.
constexpr double match_depth_tolerance = 1e-4;     // cm
// An absolute limit for lengths and direction components, a relative one for the detector area.
constexpr double match_geometry_tolerance = 1e-10;

// ---- HDF5 handles -------------------------------------------------------

template <herr_t (*Close)(hid_t)>
class Handle {
 public:
  Handle() = default;
  explicit Handle(hid_t id) : id_(id) {}
  // The source is left at -1, so exactly one handle closes the identifier.
  Handle(Handle &&other) noexcept : id_(std::exchange(other.id_, -1)) {}
  Handle(const Handle &) = delete;
  Handle &operator=(const Handle &) = delete;
  ~Handle() { reset(); }
  hid_t get() const { return id_; }
  bool valid() const { return id_ >= 0; }
  // Closes now; false when closing failed.
  bool close() {
    // The identifier is forgotten before it is closed, so the destructor does not try again after
    // a failed close. An empty handle counts as closed, which lets callers close early and still
    // go out of scope normally.
    const hid_t id = std::exchange(id_, -1);
    return id < 0 || Close(id) >= 0;
  }
  void reset() { close(); }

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

// Makes the property list for a file or group whose links are indexed by creation order;
// iterate_groups needs that index on the file to visit the newest group first. On failure the
// handle comes back empty, so callers test valid().
PropertyList creation_order_list(hid_t list_class) {
  PropertyList list(H5Pcreate(list_class));
  // HDF5 accepts the index flag only together with the tracking flag.
  if (list.valid() && H5Pset_link_creation_order(list.get(), H5P_CRT_ORDER_TRACKED | H5P_CRT_ORDER_INDEXED) < 0)
    list.reset();
  return list;
}

// The same type describes the data in memory and in the file. A failure can leave a partly written
// dataset behind, which the caller has to remove.
bool write_dataset(hid_t location, const char *name, hid_t type, int rank, const hsize_t *dims, const void *data) {
  Space space(H5Screate_simple(rank, dims, nullptr));
  if (!space.valid()) return false;
  Dataset dataset(H5Dcreate2(location, name, type, space.get(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT));
  if (!dataset.valid()) return false;
  if (H5Dwrite(dataset.get(), type, H5S_ALL, H5S_ALL, H5P_DEFAULT, data) < 0) return false;
  // Closed by hand because the destructor would drop the error of a failed close.
  return dataset.close();
}

// Extents of a dataset, or false when it is missing or not simple.
bool dataset_extents(hid_t dataset, std::vector<hsize_t> &dims) {
  Space space(H5Dget_space(dataset));
  if (!space.valid()) return false;
  const int rank = H5Sget_simple_extent_ndims(space.get());
  if (rank < 0) return false;
  dims.assign(static_cast<std::size_t>(rank), 0);
  // A scalar dataset succeeds with dims left empty, so callers must check the rank themselves.
  return rank == 0 || H5Sget_simple_extent_dims(space.get(), dims.data(), nullptr) == rank;
}

bool write_file_attributes(hid_t file) {
  // This parser takes the point as decimal separator whatever locale the program runs in.
  const double version = g_ascii_strtod("5.0", nullptr);
  Space scalar(H5Screate(H5S_SCALAR));
  if (!scalar.valid()) return false;
  Attribute version_attribute(
      H5Acreate2(file, "version", H5T_NATIVE_DOUBLE, scalar.get(), H5P_DEFAULT, H5P_DEFAULT));
  if (!version_attribute.valid() || H5Awrite(version_attribute.get(), H5T_NATIVE_DOUBLE, &version) < 0 ||
      !version_attribute.close())
    return false;
  // A fixed-length string that counts its NUL: the search compares all kind_size bytes, terminator
  // included.
  Type string_type(H5Tcopy(H5T_C_S1));
  if (!string_type.valid() || H5Tset_size(string_type.get(), kind_size) < 0 ||
      H5Tset_strpad(string_type.get(), H5T_STR_NULLTERM) < 0)
    return false;
  Attribute kind_attribute(H5Acreate2(file, "kind", string_type.get(), scalar.get(), H5P_DEFAULT, H5P_DEFAULT));
  return kind_attribute.valid() && H5Awrite(kind_attribute.get(), string_type.get(), kind_name) >= 0 &&
         kind_attribute.close();
}

// The stored "kind" text, NUL-terminated; false when it is not a readable
// fixed-length string.
bool read_kind(hid_t file, std::string &kind) {
  Attribute attribute(H5Aopen(file, "kind", H5P_DEFAULT));
  if (!attribute.valid()) return false;
  Type type(H5Aget_type(attribute.get()));
  // Variable-length strings are refused because reading one yields a pointer, not the characters
  // that the buffer below expects.
  if (!type.valid() || H5Tget_class(type.get()) != H5T_STRING || H5Tis_variable_str(type.get()) != 0) return false;
  Type native(H5Tget_native_type(type.get(), H5T_DIR_ASCEND));
  const std::size_t size = H5Tget_size(type.get());
  if (!native.valid() || size == 0) return false;
  Space space(H5Aget_space(attribute.get()));
  // The buffer holds one string, so an attribute with more elements would overrun it.
  if (!space.valid() || H5Sget_simple_extent_npoints(space.get()) != 1) return false;
  // One byte more than the stored size, so a text saved without a terminator still ends.
  std::vector<char> text(size + 1, '\0');
  if (H5Aread(attribute.get(), native.get(), text.data()) < 0) return false;
  // An overlong text is cut for printing only: kind keeps the full stored size, so the caller's
  // size comparison still sees the real length.
  if (size > kind_buffer_size) text[kind_buffer_size - 1] = '\0';
  kind.assign(text.data(), size);
  return true;
}

bool read_version(hid_t file, double &version) {
  Attribute attribute(H5Aopen(file, "version", H5P_DEFAULT));
  if (!attribute.valid()) return false;
  Space space(H5Aget_space(attribute.get()));
  // Exactly one element is required because the destination is a single double; HDF5 converts from
  // whatever numeric type was stored.
  return space.valid() && H5Sget_simple_extent_npoints(space.get()) == 1 &&
         H5Aread(attribute.get(), H5T_NATIVE_DOUBLE, &version) >= 0;
}

// ---- Group names -----------------------------------------------------------

// "user 2024-05-01T12:34:56.123456Z", with the microsecond moved on until
// the name is free, so two appends never collide.
std::string free_group_name(hid_t file) {
  const char *user = g_get_user_name();
  GDateTime *now = g_date_time_new_now_utc();
  // A second reference, so that time can be released and replaced in the loop while now is
  // released on its own at the end.
  GDateTime *time = g_date_time_ref(now);
  std::string name;
  // A million attempts span one second of microseconds. If no name was free by then, the last one
  // tried is returned and creating the group decides the outcome.
  for (int attempt = 0; attempt < 1000000; ++attempt) {
    gchar *stamp = g_date_time_format(time, "%Y-%m-%dT%H:%M:%S");
    char buffer[1024];
    std::snprintf(buffer, sizeof buffer, "%s %s.%06dZ", user != nullptr ? user : "unknown", stamp,
                  g_date_time_get_microsecond(time));
    g_free(stamp);
    name = buffer;
    if (H5Lexists(file, name.c_str(), H5P_DEFAULT) == 0) break;
    // The addition carries over: 12:34:56.999999 becomes 12:34:57.000000, which is why the stamp
    // is formatted anew on each pass.
    GDateTime *next = g_date_time_add(time, 1);
    g_date_time_unref(time);
    time = next;
  }
  g_date_time_unref(time);
  g_date_time_unref(now);
  return name;
}

// Stores the three arrays and the key text under one new group. It stops at the first failure and
// leaves the group as it is; qel_update_solid_angle_hdf5_file then deletes it.
bool write_grid_group(hid_t file, const std::string &name, const qel_solid_angle &grid) {
  PropertyList list = creation_order_list(H5P_GROUP_CREATE);
  if (!list.valid()) return false;
  Group group(H5Gcreate2(file, name.c_str(), H5P_DEFAULT, list.get(), H5P_DEFAULT));
  if (!group.valid()) return false;
  // Theta is the slow axis and r the fast one: 3 theta values and 4 r values make a 3 x 4 dataset.
  // read_grid checks the axis lengths against this order.
  const hsize_t grid_dims[2] = {static_cast<hsize_t>(grid.grid_dims_theta_n),
                                static_cast<hsize_t>(grid.grid_dims_r_n)};
  const hsize_t r_dims[1] = {static_cast<hsize_t>(grid.grid_dims_r_n)};
  const hsize_t theta_dims[1] = {static_cast<hsize_t>(grid.grid_dims_theta_n)};
  // The NUL is stored with the text.
  const hsize_t text_dims[1] = {std::strlen(grid.qel_input_string) + 1};
  return write_dataset(group.get(), "solid_angles", H5T_NATIVE_DOUBLE, 2, grid_dims, grid.solid_angles) &&
         write_dataset(group.get(), "grid_dims_r_vals", H5T_NATIVE_DOUBLE, 1, r_dims, grid.grid_dims_r_vals) &&
         write_dataset(group.get(), "grid_dims_theta_vals", H5T_NATIVE_DOUBLE, 1, theta_dims,
                       grid.grid_dims_theta_vals) &&
         write_dataset(group.get(), "qel_input_string", H5T_NATIVE_SCHAR, 1, text_dims, grid.qel_input_string) &&
         group.close();
}

// The counts must be positive because they are cast to unsigned extents, where a negative one
// would become huge.
bool grid_is_writable(const qel_solid_angle *grid) {
  return grid != nullptr && grid->solid_angles != nullptr && grid->grid_dims_r_vals != nullptr &&
         grid->grid_dims_theta_vals != nullptr && grid->qel_input_string != nullptr && grid->grid_dims_r_n > 0 &&
         grid->grid_dims_theta_n > 0;
}

// ---- Match test --------------------------------------------------------------

// What the match compares of one input.
struct match_key {
  // Stays false until the whole key has been worked out; keys_match refuses a key that is not
  // valid.
  bool valid = false;
  double z1 = 0.0;  // cm from the front of the reference layer
  double z2 = 0.0;
  double window[3] = {0.0, 0.0, 0.0};  // z relative to the sample distance
  double detector_normal[3] = {0.0, 0.0, 0.0};
  double collimator_height = 0.0;
  double collimator_diameter = 0.0;
  double area_detector = 0.0;
};

// Gathers the line and continuum energies into two lists and leaves the choice of bounds to the
// qelvox_solid_angle function of the same name. False makes the key invalid.
bool energy_bounds(const qel_excitation &excitation, double &e_low, double &e_high) {
  std::vector<double> discrete, continuous;
  for (int i = 0; i < excitation.n_discrete; ++i) discrete.push_back(excitation.discrete[i].energy);
  for (int i = 0; i < excitation.n_continuous; ++i) continuous.push_back(excitation.continuous[i].energy);
  return qelvox_solid_angle::energy_bounds(discrete, continuous, e_low, e_high);
}

// Depth from the front of the reference layer of fraction f absorbed at
// energy E; the energy is taken in single precision, as stored grids were.
double key_depth(const qel_composition &composition, double normal_z, double f, double energy) {
  const float e = static_cast<float>(energy);
  std::vector<depth_layer> layers;
  double front = 0.0;  // where layer 1 begins
  for (int k = 0; k < composition.n_layers; ++k) {
    const qel_layer &layer = composition.layers[k];
    // Weights are divided by their sum, so they need not add up to one: weights of 30 and 10 count
    // as 0.75 and 0.25.
    double sum = 0.0;
    for (int i = 0; i < layer.n_elements; ++i) sum += layer.weight[i];
    double mu = 0.0;
    for (int i = 0; i < layer.n_elements; ++i)
      mu += pht::CS_Total_Kissel(layer.Z[i], static_cast<double>(e)) * layer.weight[i] / sum;
    // The path through a tilted layer is longer: with normal_z at 0.5 a layer counts with twice
    // its thickness. The sign of the normal does not matter.
    const double thickness = std::fabs(layer.thickness / normal_z);
    layers.push_back({mu * layer.density, thickness});
    // reference_layer counts from 1. With reference layer 3 and path lengths 0.1, 0.2 and 0.5, the
    // first two are subtracted and front ends at -0.3, so depths are measured from the face of
    // layer 3.
    if (k + 1 < composition.reference_layer) front -= thickness;
  }
  return front + qelvox_solid_angle::absorption_depth(layers, f);
}

// Reduces an input to the numbers that decide whether a grid can be reused. Each early return
// hands back a key still marked invalid, which matches nothing.
match_key key_of(const qel_input &input) {
  match_key key;
  if (input.composition == nullptr || input.geometry == nullptr || input.excitation == nullptr ||
      input.composition->n_layers < 1)
    return key;
  const qel_geometry &g = *input.geometry;
  // Normalised in a copy, so the caller's input keeps its own vector.
  double normal[3] = {g.n_sample_orientation[0], g.n_sample_orientation[1], g.n_sample_orientation[2]};
  qel_normalize_vector_double(normal, 3);
  double e_low = 0.0, e_high = 0.0;
  if (!energy_bounds(*input.excitation, e_low, e_high)) return key;
  // The depth range runs from where a 1e-5 part of the lowest energy is absorbed to where 0.99999
  // of the highest is absorbed, so it covers nearly all absorption at both ends of the spectrum.
  key.z1 = key_depth(*input.composition, normal[2], 1e-5, e_low);
  key.z2 = key_depth(*input.composition, normal[2], 0.99999, e_high);
  key.window[0] = g.p_detector_window[0];
  key.window[1] = g.p_detector_window[1];
  // Only the distance between window and sample counts: a window at 101 with the sample at 100
  // gives the same 1 as a window at 51 with the sample at 50.
  key.window[2] = g.p_detector_window[2] - g.d_sample_source;
  for (int i = 0; i < 3; ++i) key.detector_normal[i] = g.n_detector_orientation[i];
  qel_normalize_vector_double(key.detector_normal, 3);
  key.collimator_height = g.collimator_height;
  key.collimator_diameter = g.collimator_diameter;
  key.area_detector = g.area_detector;
  // A normal lying in the sample plane makes the path lengths infinite; a depth that is not finite
  // must not reach the comparisons.
  key.valid = std::isfinite(key.z1) && std::isfinite(key.z2);
  return key;
}

// Written as a negated "<=" so that NaN on either side counts as a difference.
bool differs(double a, double b) { return !(std::fabs(a - b) <= match_geometry_tolerance); }

// Whether a grid stored for key a serves the input of key b.
bool keys_match(const match_key &a, const match_key &b) {
  // The test is not symmetric: the range of a must cover that of b. A grid stored for depths 0 to
  // 0.5 serves an input needing 0.01 to 0.3, but not the other way round. Everything after the
  // depths must agree in both directions.
  if (!a.valid || !b.valid) return false;
  if (a.z2 - b.z2 < -match_depth_tolerance || a.z1 - b.z1 > match_depth_tolerance) return false;
  for (int i = 0; i < 3; ++i)
    if (differs(a.window[i], b.window[i]) || differs(a.detector_normal[i], b.detector_normal[i])) return false;
  if (differs(a.collimator_height, b.collimator_height) || differs(a.collimator_diameter, b.collimator_diameter))
    return false;
  // The area difference is taken relative to the stored area; a stored area of zero falls back to
  // the absolute difference, which avoids dividing by zero.
  const double scale = a.area_detector != 0.0 ? std::fabs(a.area_detector) : 1.0;
  return std::fabs(a.area_detector - b.area_detector) / scale <= match_geometry_tolerance;
}

// The input as its key text gives it back: stored inputs went through
// "%g", so a current input must go through it too before it is compared.
// NULL when the input cannot be written or read back.
qel_input *through_key_text(qel_input *input) {
  char *text = nullptr;
  if (qel_write_input_xml_to_string(&text, input) == 0 || text == nullptr) return nullptr;
  qel_input *read_back = nullptr;
  if (qel_read_input_xml_from_string(text, &read_back) == 0) read_back = nullptr;
  xmlFree(text);
  return read_back;
}

// Six significant digits turn 0.12345678 into 0.123457, a change of about 2e-7 that is far beyond
// the geometry tolerance; without this step an input could fail to match its own stored grid. If
// the round trip fails, the unrounded input is used.
match_key rounded_key_of(qel_input *input) {
  qel_input *rounded = through_key_text(input);
  if (rounded == nullptr) return key_of(*input);
  match_key key = key_of(*rounded);
  qel_free_input(rounded);
  return key;
}

// ---- Reading a group -------------------------------------------------------

struct qel_solid_angles_data {
  // Where the callback leaves the grid; written only on a match, so the caller's NULL survives a
  // search that finds nothing.
  qel_solid_angle **solid_angles;
  const match_key *input;  // of the current input, through its key text
  qel_main_options options;
};

// The key text of a group, NUL-terminated, in xmlMalloc memory.
char *read_key_text(hid_t group) {
  Dataset dataset(H5Dopen2(group, "qel_input_string", H5P_DEFAULT));
  if (!dataset.valid()) return nullptr;
  std::vector<hsize_t> dims;
  // The upper limit leaves room for the terminator within the range of an int.
  if (!dataset_extents(dataset.get(), dims) || dims.size() != 1 || dims[0] < 1 ||
      dims[0] > static_cast<hsize_t>(std::numeric_limits<int>::max() - 1))
    return nullptr;
  Type type(H5Dget_type(dataset.get()));
  if (!type.valid() || H5Tget_class(type.get()) != H5T_INTEGER || H5Tget_size(type.get()) != 1) return nullptr;
  const std::size_t length = static_cast<std::size_t>(dims[0]);
  // Allocated with libxml's allocator because the text is released with xmlFree, and on a match it
  // becomes the key text of the grid.
  auto *text = static_cast<char *>(xmlMalloc(length + 1));
  if (text == nullptr) return nullptr;
  if (H5Dread(dataset.get(), H5T_NATIVE_SCHAR, H5S_ALL, H5S_ALL, H5P_DEFAULT, text) < 0) {
    xmlFree(text);
    return nullptr;
  }
  text[length] = '\0';
  return text;
}

// Reads a dataset of any rank into malloc memory; the caller checks the rank. If the read itself
// fails, values is already set, and the caller releases it along with the grid.
bool read_doubles(hid_t group, const char *name, std::vector<hsize_t> &dims, double *&values) {
  Dataset dataset(H5Dopen2(group, name, H5P_DEFAULT));
  if (!dataset.valid() || !dataset_extents(dataset.get(), dims)) return false;
  hsize_t total = 1;
  for (hsize_t d : dims) {
    // Dividing before multiplying keeps the product from overflowing. For 50000 x 50000 the second
    // step compares 50000 with 2147483647 / 50000 = 42949 and refuses. The same limit makes the
    // extents fit the int32_t counts of the grid.
    if (d == 0 || total > std::numeric_limits<std::int32_t>::max() / d) return false;
    total *= d;
  }
  values = static_cast<double *>(std::malloc(static_cast<std::size_t>(total) * sizeof(double)));
  if (values == nullptr) return false;
  return H5Dread(dataset.get(), H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, values) >= 0;
}

// Strictly ascending and finite: 1, 2, 2 is refused, and so is an axis containing NaN.
bool ascending(const double *values, hsize_t n) {
  for (hsize_t i = 0; i < n; ++i)
    if (!std::isfinite(values[i]) || (i > 0 && !(values[i] > values[i - 1]))) return false;
  return true;
}

// The grid of a group whose key matched; NULL after a message.
qel_solid_angle *read_grid(hid_t group, const char *name) {
  // Zeroed, so a grid abandoned halfway has NULL in the fields not yet filled when it is released.
  auto *grid = static_cast<qel_solid_angle *>(std::calloc(1, sizeof(qel_solid_angle)));
  if (grid == nullptr) return nullptr;
  std::vector<hsize_t> grid_dims, r_dims, theta_dims;
  if (!read_doubles(group, "solid_angles", grid_dims, grid->solid_angles)) {
    // The extents tell the failures apart: they stay empty when the dataset could not be opened.
    if (grid_dims.size() != 2 && !grid_dims.empty())
      std::fprintf(stderr, "Number of dimensions of solid angles dataset must be equal to 2\n");
    else
      std::fprintf(stderr, "Could not read the solid angle grid of group %s\n", name);
    qel_free_solid_angle(grid);
    return nullptr;
  }
  if (grid_dims.size() != 2) {
    std::fprintf(stderr, "Number of dimensions of solid angles dataset must be equal to 2\n");
    qel_free_solid_angle(grid);
    return nullptr;
  }
  const bool axes_read = read_doubles(group, "grid_dims_r_vals", r_dims, grid->grid_dims_r_vals) &&
                         read_doubles(group, "grid_dims_theta_vals", theta_dims, grid->grid_dims_theta_vals);
  // Each axis must have as many values as the matching side of the grid, and at least two.
  if (!axes_read || r_dims.size() != 1 || theta_dims.size() != 1 || r_dims[0] != grid_dims[1] ||
      theta_dims[0] != grid_dims[0] || grid_dims[0] < 2 || grid_dims[1] < 2 ||
      !ascending(grid->grid_dims_r_vals, r_dims[0]) || !ascending(grid->grid_dims_theta_vals, theta_dims[0])) {
    std::fprintf(stderr, "The solid angle grid of group %s is damaged\n", name);
    qel_free_solid_angle(grid);
    return nullptr;
  }
  grid->grid_dims_theta_n = static_cast<int32_t>(grid_dims[0]);
  grid->grid_dims_r_n = static_cast<int32_t>(grid_dims[1]);
  // The key text is still unset here; the callback attaches it.
  return grid;
}

bool is_group(hid_t location, const char *name) {
  H5O_info_t info;
#if H5_VERSION_GE(1, 12, 0)
  // A link that leads nowhere fails this look-up and so counts as no group.
  if (H5Oget_info_by_name3(location, name, &info, H5O_INFO_BASIC, H5P_DEFAULT) < 0) return false;
#else
  if (H5Oget_info_by_name(location, name, &info, H5P_DEFAULT) < 0) return false;
#endif
  return info.type == H5O_TYPE_GROUP;
}

}  // namespace

// The group-iteration callback: 1 stop (found), 0 go on, -1 error.
static herr_t qel_read_single_solid_angle(hid_t g_id, const char *name, const H5L_info_t *, void *op_data) {
  auto *data = static_cast<qel_solid_angles_data *>(op_data);
  if (data->options.extra_verbose == 1) std::printf("Checking solid angle grid group with name %s\n", name);
  // Only groups hold grids; whatever else a file links is passed over.
  if (!is_group(g_id, name)) return 0;
  Group group(H5Gopen2(g_id, name, H5P_DEFAULT));
  if (!group.valid()) {
    std::fprintf(stderr, "Error opening group %s\n", name);
    return -1;
  }
  // From here on, text must be freed on each path except the match, where the grid takes it over.
  char *text = read_key_text(group.get());
  if (text == nullptr) {
    std::fprintf(stderr, "Could not read the input of group %s\n", name);
    // An error return ends the whole iteration, so older groups are not tried and the search
    // reports failure.
    return -1;
  }
  qel_input *stored = nullptr;
  if (qel_read_input_xml_from_string(text, &stored) == 0 || stored == nullptr) {
    std::fprintf(stderr, "Could not parse the input of group %s\n", name);
    xmlFree(text);
    return -1;
  }
  // The stored input is used as parsed, since its text has already been rounded. It goes first
  // because the stored range has to cover the current one.
  const bool match = keys_match(key_of(*stored), *data->input);
  qel_free_input(stored);
  if (!match) {
    xmlFree(text);
    if (data->options.extra_verbose == 1) std::printf("No match in solid angle grid\n");
    return 0;
  }
  qel_solid_angle *grid = read_grid(group.get(), name);
  if (grid == nullptr) {
    xmlFree(text);
    return -1;
  }
  grid->qel_input_string = text;
  *data->solid_angles = grid;
  if (data->options.extra_verbose == 1) std::printf("Match in solid angle grid\n");
  // A positive value stops H5Literate, so the first match in iteration order wins.
  return 1;
}

namespace {

// A name beside path that no file has yet.
std::string aside_name(const char *path) {
  // Tries ".bak", then ".bak.1" up to ".bak.9999". The last name may still be taken, so the caller
  // tests it again.
  std::string candidate = std::string(path) + ".bak";
  for (int i = 1; g_file_test(candidate.c_str(), G_FILE_TEST_EXISTS) && i < 10000; ++i)
    candidate = std::string(path) + ".bak." + std::to_string(i);
  return candidate;
}

// A file this system may not have written is kept under a new name; an
// empty cache takes its place.
int move_aside_and_recreate(const char *path, qel_solid_angle **solid_angle) {
  // The file must be closed before this is called, since it is renamed. Success returns 1 with a
  // NULL grid, the same answer as a search without a match.
  const std::string aside = aside_name(path);
  // Tested again because a rename onto an existing file would replace it.
  if (g_file_test(aside.c_str(), G_FILE_TEST_EXISTS) || g_rename(path, aside.c_str()) != 0) {
    std::fprintf(stderr, "Could not move file %s aside... Fatal error\n", path);
    return 0;
  }
  std::fprintf(stderr, "The file was moved to %s and a new one will be created\n", aside.c_str());
  if (qel_create_empty_solid_angle_hdf5_file(path) == 0) return 0;
  *solid_angle = nullptr;
  return 1;
}

int iterate_groups(hid_t file, qel_solid_angles_data &data) {
  // Newest first where the file tracks creation order, as ours do.
  H5_index_t index = H5_INDEX_NAME;
  // The creation list of the root group tells whether the index exists; asking for creation order
  // without it would make the iteration fail. Otherwise the groups are visited by descending name.
  PropertyList list(H5Gget_create_plist(file));
  unsigned flags = 0;
  if (list.valid() && H5Pget_link_creation_order(list.get(), &flags) >= 0 && (flags & H5P_CRT_ORDER_INDEXED) != 0)
    index = H5_INDEX_CRT_ORDER;
  hsize_t position = 0;
  return H5Literate(file, index, H5_ITER_DEC, &position, qel_read_single_solid_angle, &data);
}

}  // namespace

extern "C" {

int qel_create_empty_solid_angle_hdf5_file(const char *path) {
  qel_init_hdf5();
  // Built beside the target and moved into place only when complete.
  const std::string temporary = std::string(path) + ".new-" + std::to_string(getpid());
  bool ok = false;
  {
    PropertyList list = creation_order_list(H5P_FILE_CREATE);
    // Without a property list no file is created, and the -1 gives an empty handle that fails the
    // next test.
    File file(list.valid() ? H5Fcreate(temporary.c_str(), H5F_ACC_TRUNC, list.get(), H5P_DEFAULT) : -1);
    ok = file.valid() && write_file_attributes(file.get());
    // close() comes first in the expression so that it runs even after a failure, and the file is
    // complete on disk before it is renamed.
    ok = file.close() && ok;
  }
  // The rename replaces a file already at path; qel_find_solid_angle_match relies on this for
  // outdated caches.
  if (!ok || g_rename(temporary.c_str(), path) != 0) {
    g_remove(temporary.c_str());
    std::fprintf(stderr, "Could not create solid angle HDF5 file %s\n", path);
    return 0;
  }
  return 1;
}

int qel_update_solid_angle_hdf5_file(const char *path, qel_solid_angle *solid_angle) {
  qel_init_hdf5();
  if (!grid_is_writable(solid_angle)) {
    std::fprintf(stderr, "No complete solid angle grid to store in %s\n", path);
    return 0;
  }
  // Anything but a solid-angle file is refused before it is opened for writing.
  if (qel_get_hdf5_kind(path) != QEL_HDF5_SOLID_ANGLES) {
    std::fprintf(stderr, "Cannot open file %s for read/write\n", path);
    return 0;
  }
  File file(H5Fopen(path, H5F_ACC_RDWR, H5P_DEFAULT));
  if (!file.valid()) {
    std::fprintf(stderr, "Cannot open file %s for read/write\n", path);
    return 0;
  }
  const std::string name = free_group_name(file.get());
  bool ok = write_grid_group(file.get(), name, *solid_angle);
  // A half-written group must go: a group without a readable key text would make each later search
  // that reaches it end in an error.
  if (!ok && H5Lexists(file.get(), name.c_str(), H5P_DEFAULT) > 0) H5Ldelete(file.get(), name.c_str(), H5P_DEFAULT);
  // Flush and close stand before "&& ok" so that both still run after a failed write.
  ok = H5Fflush(file.get(), H5F_SCOPE_GLOBAL) >= 0 && ok;
  ok = file.close() && ok;
  if (!ok) {
    std::fprintf(stderr, "Could not store the solid angle grid in %s\n", path);
    return 0;
  }
  return 1;
}

// A plays the stored input and B the current one, so swapping them can change the answer. Only B
// is sent through its key text.
int qel_check_solid_angle_match(qel_input *A, qel_input *B) {
  if (A == nullptr || B == nullptr) return 0;
  return keys_match(key_of(*A), rounded_key_of(B)) ? 1 : 0;
}

// Returns 1 with a grid on a match, 1 with NULL when there is none, and 0 on failure, where
// *solid_angle is left untouched.
int qel_find_solid_angle_match(const char *path, qel_input *input, qel_solid_angle **solid_angle,
                               qel_main_options options) {
  qel_init_hdf5();
  File file(H5Fis_hdf5(path) > 0 ? H5Fopen(path, H5F_ACC_RDONLY, H5P_DEFAULT) : -1);
  if (!file.valid()) {
    std::fprintf(stderr, "Cannot open file %s for reading\n", path);
    return 0;
  }
  if (H5Aexists(file.get(), "kind") <= 0) {
    std::fprintf(stderr, "Solid angles file %s does not contain the kind attribute\n", path);
    file.close();
    return move_aside_and_recreate(path, solid_angle);
  }
  std::string kind;
  // The size is compared first, so memcmp stays within the stored text. A file of another kind is
  // left in place and the search fails, unlike one with no kind at all, which is moved aside.
  if (!read_kind(file.get(), kind) || kind.size() != kind_size || std::memcmp(kind.data(), kind_name, kind_size) != 0) {
    std::fprintf(stderr, "Solid angles file %s does not have the correct kind attribute\n", path);
    std::fprintf(stderr, "Expected %s but found %s\n", kind_name, kind.c_str());
    std::fprintf(stderr, "Aborting\n");
    return 0;
  }
  double version = 0.0;
  if (H5Aexists(file.get(), "version") <= 0 || !read_version(file.get(), version)) {
    std::fprintf(stderr, "Solid angles file %s does not contain the version tag\n", path);
    file.close();
    return move_aside_and_recreate(path, solid_angle);
  }
  // An outdated cache is replaced outright, with no backup, and its grids have to be computed
  // again.
  if (version < QEL_HDF5_SOLID_ANGLES_MIN_VERSION) {
    std::fprintf(stderr, "Solid angles file %s is not compatible with this version of QEL-VOX\n", path);
    std::fprintf(stderr, "The file will be deleted and recreated\n");
    file.close();
    if (qel_create_empty_solid_angle_hdf5_file(path) == 0) return 0;
    *solid_angle = nullptr;
    return 1;
  }
  // Worked out once and shared by all groups, because it needs an XML round trip and cross-section
  // look-ups.
  const match_key current = rounded_key_of(input);
  qel_solid_angle *found = nullptr;
  qel_solid_angles_data data{&found, &current, options};
  const herr_t status = iterate_groups(file.get(), data);
  if (status < 0) {
    qel_free_solid_angle(found);
    return 0;
  }
  if (!file.close()) {
    std::fprintf(stderr, "Error closing %s... Fatal error\n", path);
    qel_free_solid_angle(found);
    return 0;
  }
  *solid_angle = found;
  return 1;
}

// Settles the path of the cache and, when asked, makes sure a file is there. A NULL path is
// replaced by the default one in strdup memory, which the caller then owns.
int qel_get_solid_angle_file(char **path, int create) {
  if (*path == nullptr) {
    gchar *default_path = g_build_filename(g_get_user_data_dir(), "QEL-VOX", "qelvox-solid-angles.h5", nullptr);
    *path = strdup(default_path);
    g_free(default_path);
    if (*path == nullptr) return 0;
  }
  // With create at 0 the path is returned without any promise that the file exists.
  if (g_file_test(*path, G_FILE_TEST_IS_REGULAR) || create == 0) return 1;
  gchar *directory = g_path_get_dirname(*path);
  // Missing parent directories are made too, open to the owner alone.
  if (g_mkdir_with_parents(directory, 0700) != 0) {
    std::fprintf(stderr, "Could not create directory: %s\n", directory);
    g_free(directory);
    return 0;
  }
  g_free(directory);
  return qel_create_empty_solid_angle_hdf5_file(*path);
}

}  // extern "C"
