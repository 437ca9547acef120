#ifndef QELVOX_ENGINE_ENGINE_INPUT_H
#define QELVOX_ENGINE_ENGINE_INPUT_H

// The engine's own copy of a simulation input: mass fractions renormalised
// per layer and the derived geometry that photon transport needs at every
// step (unit normals, detector frame and radius, collimator cone, layer
// positions along the beam). Made by qel_input_C2F, prepared once by
// qel_init_input, then read concurrently and never written.
//
// Arrays are 1-based (Array1D); 3-vectors and 3x3 matrices are plain
// 0-based C++ values (vec3, mat3, see geometry.h).

#include <memory>
#include <vector>

#include "common/column_major.h"
#include "common/vec3.h"
#include "physics_db/tables.h"
#include "qel_data_structs.h"
#include "qel_main.h"

namespace qelvox_aux {

// Kind of a photon's last interaction.
inline constexpr int no_interaction = 0;
inline constexpr int rayleigh_interaction = 1;
inline constexpr int compton_interaction = 2;
inline constexpr int photoelectric_interaction = 3;

// Values of the shared detector_type.
inline constexpr int qel_detector_sili = 0;
inline constexpr int qel_detector_ge = 1;
inline constexpr int qel_detector_si_sdd = 2;

// Cascade kinds, in the order of the physics database's cascade groups.
inline constexpr int qel_cascade_none = 1;
inline constexpr int qel_cascade_nonradiative = 2;
inline constexpr int qel_cascade_radiative = 3;
inline constexpr int qel_cascade_full = 4;

// Results of qel_check_detector_intersection.
inline constexpr int qel_no_intersection = 0;
inline constexpr int qel_collimator_intersection = 1;
inline constexpr int qel_detector_intersection = 2;
inline constexpr int qel_detector_bad_intersection = 3;

// Distribution types of discrete excitation lines.
inline constexpr int qel_discrete_monochromatic = QEL_DISCRETE_MONOCHROMATIC;
inline constexpr int qel_discrete_gaussian = QEL_DISCRETE_GAUSSIAN;
inline constexpr int qel_discrete_lorentzian = QEL_DISCRETE_LORENTZIAN;

// Lowest energy simulated or detected, and the highest excitation energy
// accepted: every physics table ends at 200 keV. keV.
inline constexpr double energy_threshold = 1.0;
inline constexpr double energy_max = 200.0;

struct qel_general {
  float version = 0.0f;
  int n_photons_interval = 0;
  int n_photons_line = 0;
  int n_interactions_trajectory = 0;
};

struct qel_layer {
  int n_elements = 0;
  Array1D<int> Z;                           // 1..n_elements
  Array1D<double> weight;                   // 1..n_elements, sums to 1
  double density = 0.0;                     // g/cm3
  double thickness = 0.0;                   // cm
  Array1D<qel_hdf5_zptr> qel_hdf5_z_local;  // 1..n_elements, filled by the reader
  double thickness_along_z = 0.0;           // cm, sample layers only
  double z_coord_begin = 0.0;               // cm, front face on the beam axis
  double z_coord_end = 0.0;                 // cm, back face on the beam axis
};

struct qel_composition {
  int n_layers = 0;
  Array1D<qel_layer> layers;  // 1..n_layers, beam order
  int reference_layer = 0;    // 1-based
};

struct qel_geometry {
  double d_sample_source = 0.0;
  vec3 n_sample_orientation{};  // unit length after qel_init_input, z >= 0
  vec3 p_detector_window{};
  vec3 n_detector_orientation{};  // unit length after qel_init_input
  double area_detector = 0.0;
  double collimator_height = 0.0;
  double collimator_diameter = 0.0;
  double d_source_slit = 0.0;
  double slit_size_x = 0.0;
  double slit_size_y = 0.0;
};

struct qel_excitation {
  int n_discrete = 0;
  Array1D<::qel_energy_discrete> discrete;  // 1..n_discrete
  int n_continuous = 0;
  Array1D<::qel_energy_continuous> continuous;  // 1..n_continuous
};

struct qel_absorbers {
  int n_exc_layers = 0;
  Array1D<qel_layer> exc_layers;
  int n_det_layers = 0;
  Array1D<qel_layer> det_layers;
};

struct qel_detector {
  int detector_type = 0;
  double live_time = 0.0;
  double pulse_width = 0.0;
  double gain = 0.0;
  double zero = 0.0;
  double fano = 0.0;
  double noise = 0.0;
  int nchannels = 0;
  int n_crystal_layers = 0;
  Array1D<qel_layer> crystal_layers;
  // Derived by qel_init_input.
  bool collimator_present = false;
  double detector_radius = 0.0;    // cm
  double collimator_radius = 0.0;  // cm
  double half_apex = 0.0;          // rad
  vec3 vertex{};                   // cone apex, detector frame, cm
  vec3 n_detector_orientation_new_x{};
  vec3 n_detector_orientation_new_y{};
  vec3 n_detector_orientation_new_z{};
  mat3 n_detector_orientation_inverse{};  // laboratory -> detector frame
  mat3 n_detector_orientation_new{};      // columns new_x, new_y, new_z
  double detector_solid_angle = 0.0;      // sr
  vec3 n_sample_orientation_det{};        // sample normal, detector frame
};

struct qel_input {
  qel_general general;
  qel_composition composition;
  qel_geometry geometry;
  qel_excitation excitation;
  qel_absorbers absorbers;
  qel_detector detector;
  ::qel_input *qel_inputc = nullptr;  // not owned
};

// The record behind an opaque handle, and back.
inline qel_input *from_handle(qel_inputFPtr handle) { return reinterpret_cast<qel_input *>(handle); }
inline qel_inputFPtr to_handle(qel_input *input) { return reinterpret_cast<qel_inputFPtr>(input); }

// In C++: a new engine record from a core-library input (the C entry
// qel_input_C2F wraps it); throws nothing, ends the process on exhausted
// memory like every engine allocation.
QEL_API std::unique_ptr<qel_input> make_engine_input(::qel_input *input);
// The steps of qel_init_input and qel_init_input_escape_ratios.
// init_engine_input returns false after a message when the input cannot be
// simulated (an excitation energy above energy_max: no table reaches it);
// an impossible collimator ends the process.
QEL_API bool init_engine_input(qel_input &input);
QEL_API void init_layer_positions(qel_composition &composition, const qel_geometry &geometry, double normal_z);

// The sorted distinct atomic numbers of all sample layers, the element
// list every physics-table load and link works on.
QEL_API std::vector<int> unique_sample_elements(const qel_composition &composition);

}  // namespace qelvox_aux

#endif
