// The per-user cache of solid-angle grids, "qelvox-solid-angles.h5": one
// group per computed grid, keyed by the XML text of its input, only ever
// appended to. A search takes the newest group whose stored input the
// grid also serves for the current input.
//
// Everything read from the file is treated as outside input: extents are
// checked against each other, texts are terminated, axes must ascend.

#include <glib.h>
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

#include "engine/forced_detection/solid_angle.h"
#include "hdf5/hdf5_cache.h"
#include "qel_aux.h"
#include "qel_pht.h"
#include "qel_xml.h"

namespace {

using namespace qelvox_cache;
using qelvox_solid_angle::depth_layer;

// Keeps computed solid-angle grids in an HDF5 file and decides which of them an input can reuse. A
// search reduces the current input to a match_key, after a round trip through its key text, and
// compares it with the key of a stored input. The two callbacks given to group_search split the
// work: the first tests keys, the second loads the arrays with read_grid and takes over the key
// text. The comparison has a direction, because a stored grid may cover more depth than the input
// needs while its detector geometry has to agree.
constexpr double match_depth_tolerance = 1e-4;  // cm
constexpr double match_geometry_tolerance = 1e-10;

constexpr cache_kind solid_angles_kind{QEL_HDF5_SOLID_ANGLES_KIND, "Solid angles", "kind attribute",
                                       QEL_HDF5_SOLID_ANGLES_MIN_VERSION, true};

bool write_grid_group(hid_t file, const std::string &name, const qel_solid_angle &grid) {
  PropertyList list = creation_order_list(H5P_GROUP_CREATE);
  if (!list.valid()) return false;
  Group group(H5Gcreate2(file, name.c_str(), H5P_DEFAULT, list.get(), H5P_DEFAULT));
  if (!group.valid()) return false;
  // Elevation comes first because HDF5 varies the last extent fastest, and the values are laid out
  // with the distance index fastest. read_grid relies on the same order.
  const hsize_t grid_dims[2] = {static_cast<hsize_t>(grid.grid_dims_theta_n), static_cast<hsize_t>(grid.grid_dims_r_n)};
  const hsize_t r_dims[1] = {static_cast<hsize_t>(grid.grid_dims_r_n)};
  const hsize_t theta_dims[1] = {static_cast<hsize_t>(grid.grid_dims_theta_n)};
  // The terminating zero is stored with the text, hence the added one.
  const hsize_t text_dims[1] = {std::strlen(grid.qel_input_string) + 1};
  // The chain stops at the first failed write. Closing the group is part of it, so an error that
  // shows up on closing also makes the result false.
  return write_dataset(group.get(), "solid_angles", H5T_NATIVE_DOUBLE, 2, grid_dims, grid.solid_angles) &&
         write_dataset(group.get(), "grid_dims_r_vals", H5T_NATIVE_DOUBLE, 1, r_dims, grid.grid_dims_r_vals) &&
         write_dataset(group.get(), "grid_dims_theta_vals", H5T_NATIVE_DOUBLE, 1, theta_dims,
                       grid.grid_dims_theta_vals) &&
         write_dataset(group.get(), "qel_input_string", H5T_NATIVE_SCHAR, 1, text_dims, grid.qel_input_string) &&
         group.close();
}

// write_grid_group takes the length of the text and uses both counts as extents without further
// tests, so everything it touches is checked here.
bool grid_is_writable(const qel_solid_angle *grid) {
  return grid != nullptr && grid->solid_angles != nullptr && grid->grid_dims_r_vals != nullptr &&
         grid->grid_dims_theta_vals != nullptr && grid->qel_input_string != nullptr && grid->grid_dims_r_n > 0 &&
         grid->grid_dims_theta_n > 0;
}

// ---- Match test --------------------------------------------------------------

// What the match compares of one input.
struct match_key {
  // Stays false until key_of has filled the whole key. keys_match refuses an invalid key on either
  // side, so an input without energies matches nothing.
  bool valid = false;
  // Near end of the depths, from the small absorbed fraction at the lowest energy. It is negative
  // when it falls in a layer before the reference layer.
  double z1 = 0.0;  // cm from the front of the reference layer
  // Far end, from the large absorbed fraction at the highest energy.
  double z2 = 0.0;
  double window[3] = {0.0, 0.0, 0.0};  // z relative to the sample distance
  double detector_normal[3] = {0.0, 0.0, 0.0};
  double collimator_height = 0.0;
  double collimator_diameter = 0.0;
  double area_detector = 0.0;
};

// Copies just the energies out of the C records so that the key uses the same bounds as the grid's
// axes; intensities play no part in a match.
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
    double sum = 0.0;
    // Dividing by this sum makes the scale of the weights irrelevant: 30 and 70 count as 0.3 and
    // 0.7.
    for (int i = 0; i < layer.n_elements; ++i) sum += layer.weight[i];
    double mu = 0.0;
    for (int i = 0; i < layer.n_elements; ++i)
      mu += pht::CS_Total_Kissel(layer.Z[i], static_cast<double>(e)) * layer.weight[i] / sum;
    // Path along the beam through a tilted layer: 0.1 cm with a normal z of 0.5 becomes 0.2 cm.
    // The absolute value allows a normal that points either way.
    const double thickness = std::fabs(layer.thickness / normal_z);
    layers.push_back({mu * layer.density, thickness});
    // Layers ahead of the reference layer move the start back. With reference layer 3, the
    // thicknesses of layers 1 and 2 are subtracted.
    if (k + 1 < composition.reference_layer) front -= thickness;
  }
  // absorption_depth counts from the front of layer 1, so adding the start shifts the origin to
  // the reference layer.
  return front + qelvox_solid_angle::absorption_depth(layers, f);
}

match_key key_of(const qel_input &input) {
  match_key key;
  if (input.composition == nullptr || input.geometry == nullptr || input.excitation == nullptr ||
      input.composition->n_layers < 1)
    return key;
  const qel_geometry &g = *input.geometry;
  // Normalised in a local copy, which leaves the caller's input untouched.
  double normal[3] = {g.n_sample_orientation[0], g.n_sample_orientation[1], g.n_sample_orientation[2]};
  qel_normalize_vector_double(normal, 3);
  double e_low = 0.0, e_high = 0.0;
  if (!energy_bounds(*input.excitation, e_low, e_high)) return key;
  key.z1 = key_depth(*input.composition, normal[2], 1e-5, e_low);
  key.z2 = key_depth(*input.composition, normal[2], 0.99999, e_high);
  key.window[0] = g.p_detector_window[0];
  key.window[1] = g.p_detector_window[1];
  // Taking the sample distance off makes the key independent of a common shift along the beam: a
  // window at z = 100 with the sample at 100 gives 0, as does 50 with 50.
  key.window[2] = g.p_detector_window[2] - g.d_sample_source;
  for (int i = 0; i < 3; ++i) key.detector_normal[i] = g.n_detector_orientation[i];
  // Makes the length of the given normal irrelevant, so (0, -2, 0) and (0, -1, 0) give the same
  // key.
  qel_normalize_vector_double(key.detector_normal, 3);
  key.collimator_height = g.collimator_height;
  key.collimator_diameter = g.collimator_diameter;
  key.area_detector = g.area_detector;
  // A depth that came out infinite or NaN, for example from a bad normal or density, leaves the
  // key unusable instead of letting it reach the comparisons.
  key.valid = std::isfinite(key.z1) && std::isfinite(key.z2);
  return key;
}

// Written as a negated comparison so that a NaN on either side counts as a difference.
bool differs(double a, double b) { return !(std::fabs(a - b) <= match_geometry_tolerance); }

// Whether a grid stored for key a serves the input of key b.
bool keys_match(const match_key &a, const match_key &b) {
  if (!a.valid || !b.valid) return false;
  // The stored range must enclose the needed one, within the tolerance. A grid for 0 to 0.5 cm
  // serves an input that needs 0.1 to 0.3 cm, but not the other way round, so a and b cannot be
  // swapped.
  if (a.z2 - b.z2 < -match_depth_tolerance || a.z1 - b.z1 > match_depth_tolerance) return false;
  for (int i = 0; i < 3; ++i)
    if (differs(a.window[i], b.window[i]) || differs(a.detector_normal[i], b.detector_normal[i])) return false;
  if (differs(a.collimator_height, b.collimator_height) || differs(a.collimator_diameter, b.collimator_diameter))
    return false;
  // The area is compared relative to the stored one; a stored area of zero falls back to an
  // absolute comparison and avoids dividing by zero.
  const double scale = a.area_detector != 0.0 ? std::fabs(a.area_detector) : 1.0;
  return std::fabs(a.area_detector - b.area_detector) / scale <= match_geometry_tolerance;
}

match_key rounded_key_of(qel_input *input) {
  // Stored inputs are parsed from text, so the current one goes through the same text to pick up
  // the same rounding. Without it, digits lost in writing could exceed the tight geometry
  // tolerance.
  qel_input *rounded = through_key_text(input);
  // If the round trip fails, the unrounded input is used, which may cost a match but still gives a
  // key.
  if (rounded == nullptr) return key_of(*input);
  match_key key = key_of(*rounded);
  qel_free_input(rounded);
  return key;
}

// ---- Reading a group -------------------------------------------------------

bool read_doubles(hid_t group, const char *name, std::vector<hsize_t> &dims, double *&values) {
  Dataset dataset(H5Dopen2(group, name, H5P_DEFAULT));
  if (!dataset.valid() || !dataset_extents(dataset.get(), dims)) return false;
  hsize_t total = 1;
  for (hsize_t d : dims) {
    // Dividing before multiplying tests the product without overflow: for 50000 by 50000, 50000
    // exceeds 2147483647 / 50000 = 42949 and is refused. The bound also makes the later casts to
    // int32_t fit.
    if (d == 0 || total > std::numeric_limits<std::int32_t>::max() / d) return false;
    total *= d;
  }
  values = static_cast<double *>(std::malloc(static_cast<std::size_t>(total) * sizeof(double)));
  if (values == nullptr) return false;
  // A failed read leaves the allocated block in values, so the caller has to release it in both
  // cases.
  return H5Dread(dataset.get(), H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, values) >= 0;
}

// The grid of a group whose key matched; NULL after a message.
qel_solid_angle *read_grid(hid_t group, const char *name) {
  // Zeroed so that arrays not yet read are null when an error path hands the record to
  // qel_free_solid_angle.
  auto *grid = static_cast<qel_solid_angle *>(std::calloc(1, sizeof(qel_solid_angle)));
  if (grid == nullptr) return nullptr;
  std::vector<hsize_t> grid_dims, r_dims, theta_dims;
  if (!read_doubles(group, "solid_angles", grid_dims, grid->solid_angles)) {
    if (grid_dims.size() != 2 && !grid_dims.empty())
      std::fprintf(stderr, "Number of dimensions of solid angles dataset must be equal to 2\n");
    else
      std::fprintf(stderr, "Could not read the solid angle grid of group %s\n", name);
    qel_free_solid_angle(grid);
    return nullptr;
  }
  // read_doubles accepts other ranks, so a readable dataset still has to be checked before both
  // extents are used.
  if (grid_dims.size() != 2) {
    std::fprintf(stderr, "Number of dimensions of solid angles dataset must be equal to 2\n");
    qel_free_solid_angle(grid);
    return nullptr;
  }
  const bool axes_read = read_doubles(group, "grid_dims_r_vals", r_dims, grid->grid_dims_r_vals) &&
                         read_doubles(group, "grid_dims_theta_vals", theta_dims, grid->grid_dims_theta_vals);
  // The rank tests stand before the indexing, and the || order keeps an empty extent list from
  // being indexed. Each axis needs two or more ascending points to form a cell.
  if (!axes_read || r_dims.size() != 1 || theta_dims.size() != 1 || r_dims[0] != grid_dims[1] ||
      theta_dims[0] != grid_dims[0] || grid_dims[0] < 2 || grid_dims[1] < 2 ||
      !ascending(grid->grid_dims_r_vals, r_dims[0]) || !ascending(grid->grid_dims_theta_vals, theta_dims[0])) {
    std::fprintf(stderr, "The solid angle grid of group %s is damaged\n", name);
    qel_free_solid_angle(grid);
    return nullptr;
  }
  grid->grid_dims_theta_n = static_cast<int32_t>(grid_dims[0]);
  grid->grid_dims_r_n = static_cast<int32_t>(grid_dims[1]);
  // The key text is still null here; the caller's callback attaches it.
  return grid;
}

}  // namespace

extern "C" {

int qel_create_empty_solid_angle_hdf5_file(const char *path) {
  qel_init_hdf5();
  return create_empty_file(path, QEL_HDF5_SOLID_ANGLES_KIND, "solid angle");
}

int qel_update_solid_angle_hdf5_file(const char *path, qel_solid_angle *solid_angle) {
  qel_init_hdf5();
  if (!grid_is_writable(solid_angle)) {
    std::fprintf(stderr, "No complete solid angle grid to store in %s\n", path);
    return 0;
  }
  return append_group(path, QEL_HDF5_SOLID_ANGLES, "the solid angle grid",
                      [&](hid_t file, const std::string &name) { return write_grid_group(file, name, *solid_angle); });
}

// A plays the stored input and B the current one, so exchanging them can change the answer.
int qel_check_solid_angle_match(qel_input *A, qel_input *B) {
  if (A == nullptr || B == nullptr) return 0;
  return keys_match(key_of(*A), rounded_key_of(B)) ? 1 : 0;
}

int qel_find_solid_angle_match(const char *path, qel_input *input, qel_solid_angle **solid_angle,
                               qel_main_options options) {
  qel_init_hdf5();
  qel_solid_angle *found = nullptr;
  const auto remake_outdated = [&] {
    std::fprintf(stderr, "The file will be deleted and recreated\n");
    return qel_create_empty_solid_angle_hdf5_file(path);
  };
  const auto search_file = [&](hid_t file) {
    // Made once per search, outside the callback, since each key needs cross sections for every
    // element of every layer.
    const match_key current = rounded_key_of(input);
    group_search search{"solid angle grid", options,
                        [&](qel_input &stored) { return keys_match(key_of(stored), current); },
                        [&](hid_t group, const char *name, char *text) {
                          qel_solid_angle *grid = read_grid(group, name);
                          if (grid == nullptr) {
                            // This callback owns the text: it frees it when the grid is
                            // unreadable, and otherwise passes it to the grid.
                            xmlFree(text);
                            return false;
                          }
                          grid->qel_input_string = text;
                          found = grid;
                          return true;
                        }};
    return search_groups(file, search);
  };
  if (search_cache(path, solid_angles_kind, qel_create_empty_solid_angle_hdf5_file, remake_outdated, search_file) ==
      0) {
    // A grid may have been read before the search reported failure; it is released and the
    // caller's slot stays as it was.
    qel_free_solid_angle(found);
    return 0;
  }
  *solid_angle = found;
  // Reports that the search did not fail, not that it matched: the slot receives null if no grid
  // was taken, so callers should test the pointer.
  return 1;
}

int qel_get_solid_angle_file(char **path, int create) {
  return cache_file(path, create, "qelvox-solid-angles.h5", G_FILE_TEST_IS_REGULAR,
                    qel_create_empty_solid_angle_hdf5_file);
}

}  // extern "C"
