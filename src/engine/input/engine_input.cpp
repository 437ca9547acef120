// The engine's mirror of a simulation input: conversion, derivation of the
// detector frame, collimator cone and layer positions, and release.

#include "engine/input/engine_input.h"

#include "common/fatal.h"

#include <glib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>

#include "qel_aux.h"

namespace qelvox_aux {

namespace {

// Builds the engine's copy of an input in two stages. make_engine_input converts the 0-based C
// records to 1-based arrays and leaves the derived fields at their defaults; init_engine_input
// then fills those in, with the detector radius before the collimator cone and the detector frame
// before the sample normal is turned into it. The C functions at the end wrap both stages around
// an opaque handle, which owns the record from qel_input_C2F until qel_free_input_F. Energies
// beyond the tables make initialisation return false, while an impossible collimator or detector
// frame goes to fatal.
qel_layer convert_layer(const ::qel_layer &source) {
  qel_layer layer;
  layer.n_elements = source.n_elements;
  layer.density = source.density;
  layer.thickness = source.thickness;
  // Without elements there is nothing to size or to divide by the sum; the arrays stay empty.
  if (source.n_elements <= 0) return layer;
  layer.Z.resize({source.n_elements});
  layer.weight.resize({source.n_elements});
  double sum = 0.0;
  // Summed first so that each weight can be divided by it: 30 and 70 are stored as 0.3 and 0.7.
  for (int i = 0; i < source.n_elements; ++i) sum += source.weight[i];
  for (int i = 1; i <= source.n_elements; ++i) {
    layer.Z(i) = source.Z[i - 1];
    layer.weight(i) = source.weight[i - 1] / sum;
  }
  return layer;
}

Array1D<qel_layer> convert_layers(const ::qel_layer *source, int n) {
  Array1D<qel_layer> layers;
  // A missing list gives an empty array, so callers can pass the C pointer and count as they are.
  if (n <= 0 || source == nullptr) return layers;
  layers.resize({n});
  for (int i = 1; i <= n; ++i) layers(i) = convert_layer(source[i - 1]);
  return layers;
}

vec3 to_vec3(const double v[3]) { return {v[0], v[1], v[2]}; }

template <class T>
Array1D<T> copy_records(const T *source, int n) {
  Array1D<T> records;
  if (n <= 0 || source == nullptr) return records;
  records.resize({n});
  // Copies through the raw storage, so source[0] becomes the element with index 1.
  std::copy(source, source + n, records.data());
  return records;
}

void init_collimator(qel_input &input) {
  qel_detector &det = input.detector;
  const qel_geometry &geo = input.geometry;
  // Both sizes must be positive; otherwise the cone fields keep their zero defaults and the flag
  // tells readers to ignore them.
  det.collimator_present = geo.collimator_height > 0.0 && geo.collimator_diameter > 0.0;
  if (!det.collimator_present) return;
  det.collimator_radius = geo.collimator_diameter * 0.5;
  // The opening must be narrower than the detector. Equal radii would give a half apex angle of
  // zero and a division by zero in the vertex below.
  if (det.collimator_radius >= det.detector_radius) qelvox_main::fatal({"Non conical collimator found"});
  // With a detector radius of 0.5, an opening of 0.25 and a height of 1, the tangent is 0.25 and
  // the apex lies 0.5 / 0.25 = 2 cm from the detector plane.
  det.half_apex = std::atan((det.detector_radius - det.collimator_radius) / geo.collimator_height);
  // The apex sits on the x axis because x is the detector normal in this frame.
  det.vertex = {det.detector_radius / std::tan(det.half_apex), 0.0, 0.0};
}

void init_detector_frame(qel_input &input) {
  qel_detector &det = input.detector;
  det.n_detector_orientation_new_x = input.geometry.n_detector_orientation;
  normalize_vector(det.n_detector_orientation_new_x);
  const vec3 &x = det.n_detector_orientation_new_x;
  // The helper must not be parallel to x, or the cross product would vanish. A normal of (0, -1,
  // 0) has no x component and takes (1, 0, 0), which gives y = (0, 0, -1) and z = (1, 0, 0).
  const vec3 helper = std::fabs(x[0]) > static_cast<double>(1e-6f) ? vec3{0.0, 1.0, 0.0} : vec3{1.0, 0.0, 0.0};
  det.n_detector_orientation_new_y = cross_product(helper, x);
  // Needed because the helper is in general not perpendicular to x, which makes the product
  // shorter than one.
  normalize_vector(det.n_detector_orientation_new_y);
  // The product of two perpendicular unit vectors already has unit length, so z needs no
  // normalising.
  det.n_detector_orientation_new_z = cross_product(x, det.n_detector_orientation_new_y);
  det.n_detector_orientation_new =
      mat3::from_columns(x, det.n_detector_orientation_new_y, det.n_detector_orientation_new_z);

  double cx[3], cy[3], cz[3];
  for (int i = 0; i < 3; ++i) {
    cx[i] = x[i];
    cy[i] = det.n_detector_orientation_new_y[i];
    cz[i] = det.n_detector_orientation_new_z[i];
  }
  double *inverse = nullptr;
  // The three axes are orthonormal by construction, so this cannot fail
  // for a detector normal of non-zero length.
  if (!qel_inverse_matrix(cx, cy, cz, &inverse) || inverse == nullptr)
    qelvox_main::fatal({"Could not invert detector frame"});
  std::copy(inverse, inverse + 9, det.n_detector_orientation_inverse.m.begin());
  // The inverse was allocated by qel_inverse_matrix and is released here once its nine values are
  // copied.
  qel_free(inverse);
}

bool excitation_within_tables(const qel_excitation &excitation) {
  bool ok = true;
  auto check = [&ok](double energy) {
    // The negated test also rejects NaN, while exactly energy_max passes. Checking goes on after a
    // failure, so each bad energy gets its own message.
    if (!(energy <= energy_max)) {
      std::fprintf(stderr, "Excitation energy %g keV lies above %g keV, the highest energy of the physics tables\n",
                   energy, energy_max);
      ok = false;
    }
  };
  for (int i = 1; i <= excitation.n_discrete; ++i) check(excitation.discrete(i).energy);
  for (int i = 1; i <= excitation.n_continuous; ++i) check(excitation.continuous(i).energy);
  return ok;
}

}  // namespace

std::unique_ptr<qel_input> make_engine_input(::qel_input *input) {
  auto engine = std::make_unique<qel_input>();
  // A borrowed pointer that qel_input_F2C hands out again; the source input must outlive that use.
  engine->qel_inputc = input;

  // This and the other section pointers are dereferenced without a test, so the caller must supply
  // them all.
  const ::qel_general &gen = *input->general;
  engine->general = {gen.version, gen.n_photons_interval, gen.n_photons_line, gen.n_interactions_trajectory};

  const ::qel_composition &comp = *input->composition;
  engine->composition.n_layers = comp.n_layers;
  engine->composition.reference_layer = comp.reference_layer;
  engine->composition.layers = convert_layers(comp.layers, comp.n_layers);

  const ::qel_geometry &g = *input->geometry;
  // Filled by position: the order here has to follow the member order of qel_geometry.
  engine->geometry = {g.d_sample_source,
                      to_vec3(g.n_sample_orientation),
                      to_vec3(g.p_detector_window),
                      to_vec3(g.n_detector_orientation),
                      g.area_detector,
                      g.collimator_height,
                      g.collimator_diameter,
                      g.d_source_slit,
                      g.slit_size_x,
                      g.slit_size_y};

  const ::qel_excitation &exc = *input->excitation;
  // A negative count becomes zero, in step with the empty array that copy_records returns for it.
  engine->excitation.n_discrete = std::max(exc.n_discrete, 0);
  engine->excitation.discrete = copy_records(exc.discrete, exc.n_discrete);
  engine->excitation.n_continuous = std::max(exc.n_continuous, 0);
  engine->excitation.continuous = copy_records(exc.continuous, exc.n_continuous);

  const ::qel_absorbers &abs = *input->absorbers;
  engine->absorbers.n_exc_layers = abs.n_exc_layers;
  engine->absorbers.exc_layers = convert_layers(abs.exc_layers, abs.n_exc_layers);
  engine->absorbers.n_det_layers = abs.n_det_layers;
  engine->absorbers.det_layers = convert_layers(abs.det_layers, abs.n_det_layers);

  const ::qel_detector &d = *input->detector;
  qel_detector &det = engine->detector;
  det.detector_type = d.detector_type;
  det.live_time = d.live_time;
  det.pulse_width = d.pulse_width;
  det.gain = d.gain;
  det.zero = d.zero;
  det.fano = d.fano;
  det.noise = d.noise;
  det.nchannels = d.nchannels;
  det.n_crystal_layers = d.n_crystal_layers;
  det.crystal_layers = convert_layers(d.crystal_layers, d.n_crystal_layers);
  return engine;
}

void init_layer_positions(qel_composition &composition, const qel_geometry &geometry, double normal_z) {
  const int n = composition.n_layers;
  if (n <= 0) return;
  for (int k = 1; k <= n; ++k) {
    qel_layer &layer = composition.layers(k);
    // Path along the beam through a tilted layer; normal_z must not be zero.
    layer.thickness_along_z = std::fabs(layer.thickness / normal_z);
  }
  // Keeps the index within the layers: a reference layer of 0 is taken as 1, one past the end as
  // the last.
  const int r = std::clamp(composition.reference_layer, 1, n);
  qel_layer &ref = composition.layers(r);
  ref.z_coord_begin = geometry.d_sample_source;
  ref.z_coord_end = geometry.d_sample_source + ref.thickness_along_z;
  // Positions grow outwards from the reference layer. With it second, at 100 cm, and paths of 1, 2
  // and 3 cm, it spans 100 to 102 and the third layer 102 to 105.
  for (int k = r + 1; k <= n; ++k) {
    qel_layer &layer = composition.layers(k);
    layer.z_coord_begin = composition.layers(k - 1).z_coord_end;
    layer.z_coord_end = layer.z_coord_begin + layer.thickness_along_z;
  }
  // Runs backwards because each layer ends where the next one begins; in the same example the
  // first layer spans 99 to 100.
  for (int k = r - 1; k >= 1; --k) {
    qel_layer &layer = composition.layers(k);
    layer.z_coord_end = composition.layers(k + 1).z_coord_begin;
    layer.z_coord_begin = layer.z_coord_end - layer.thickness_along_z;
  }
}

bool init_engine_input(qel_input &input) {
  qel_geometry &geo = input.geometry;
  qel_detector &det = input.detector;

  normalize_vector(geo.n_sample_orientation);
  // Either sign describes the same surface; choosing z >= 0 gives later code one convention.
  if (geo.n_sample_orientation[2] < 0.0) geo.n_sample_orientation = -geo.n_sample_orientation;
  normalize_vector(geo.n_detector_orientation);

  // Radius of the disc with the given area. init_collimator compares the opening with it, so it
  // has to be set first.
  det.detector_radius = std::sqrt(geo.area_detector / std::numbers::pi);
  init_collimator(input);
  init_detector_frame(input);

  const vec3 beam_on_sample{0.0, 0.0, geo.d_sample_source};
  const double distance = qel_distance_two_points(geo.p_detector_window, beam_on_sample);
  // Solid angle of a cone around the line from the sample to the window centre: radius 1 at
  // distance 1 gives 2 pi (1 - 0.7071), about 1.84 sr. Detector tilt and collimator do not enter.
  det.detector_solid_angle = 2.0 * std::numbers::pi * (1.0 - std::cos(std::atan(det.detector_radius / distance)));
  // Needs the inverse made by init_detector_frame and the normal already flipped above.
  det.n_sample_orientation_det = det.n_detector_orientation_inverse * geo.n_sample_orientation;

  init_layer_positions(input.composition, geo, geo.n_sample_orientation[2]);
  // Checked last, so the derived fields are filled even when the result is false.
  return excitation_within_tables(input.excitation);
}

std::vector<int> unique_sample_elements(const qel_composition &composition) {
  std::vector<int> uniq;
  for (int k = 1; k <= composition.n_layers; ++k) {
    const qel_layer &layer = composition.layers(k);
    for (int i = 1; i <= layer.n_elements; ++i) {
      // Keeps the first occurrence of each number: layers of 26, 8 and 8, 14 give 26, 8, 14,
      // sorted afterwards to 8, 14, 26.
      if (std::find(uniq.begin(), uniq.end(), layer.Z(i)) == uniq.end()) uniq.push_back(layer.Z(i));
    }
  }
  std::sort(uniq.begin(), uniq.end());
  return uniq;
}

}  // namespace qelvox_aux

using qelvox_aux::from_handle;
using qelvox_aux::to_handle;

// Releasing the unique_ptr passes ownership to the handle, so each handle needs one
// qel_free_input_F.
void qel_input_C2F(::qel_input *input, qel_inputFPtr *out) {
  *out = to_handle(qelvox_aux::make_engine_input(input).release());
}

int qel_init_input(qel_inputFPtr *handle) { return qelvox_aux::init_engine_input(*from_handle(*handle)) ? 1 : 0; }

int qel_init_input_escape_ratios(qel_inputFPtr *handle) {
  qelvox_aux::qel_input &input = *from_handle(*handle);
  // Sets the layer positions and nothing else; the sample normal is used as it stands, without the
  // normalising and flipping of init_engine_input.
  qelvox_aux::init_layer_positions(input.composition, input.geometry, input.geometry.n_sample_orientation[2]);
  return 1;
}

// Takes the handle's address so that it can be cleared: a second call then finds null and deletes
// nothing.
void qel_free_input_F(qel_inputFPtr *handle) {
  if (handle == nullptr) return;
  // Owned since qel_input_C2F released it from its unique_ptr.
  std::unique_ptr<qelvox_aux::qel_input> owned(from_handle(*handle));
  *handle = nullptr;
}

// Returns the input the record was made from, not a conversion back, so values normalised or
// derived in the engine do not appear in it.
void qel_input_F2C(qel_inputFPtr handle, ::qel_input **out) { *out = from_handle(handle)->qel_inputc; }
