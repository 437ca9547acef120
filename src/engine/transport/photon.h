#ifndef QELVOX_ENGINE_PHOTON_H
#define QELVOX_ENGINE_PHOTON_H

// The engine's photon record, the line slots of the histories and the
// tallies a thread keeps.
//
// Every routine that moves, scatters, absorbs or creates photons draws its
// uniform deviates in [0, 1) from the generator of the calling thread,
// reads the engine input and the physics tables without writing them, and
// changes only the photon it is given (and that photon's offspring).

#include <cstdint>
#include <memory>
#include <vector>

#include "common/column_major.h"
#include "common/vec3.h"
#include "engine/input/engine_input.h"
#include "physics_db/tables.h"
#include "qel_data_structs.h"
#include "qel_export.h"

struct qel_solid_angle;  // the detector's solid-angle grid, forced detection only
namespace qelvox_varred {
class detected_lines;  // forced detection's lines per element and shell
}

namespace qelvox_main {

using qelvox_aux::Array1D;
using qelvox_aux::Array2D;
using qelvox_aux::Array3D;
using qelvox_aux::qel_hdf5;
using qelvox_aux::qel_hdf5_z;
using qelvox_aux::qel_input;
// The engine's records, not the shared ones of the same names.
using qelvox_aux::qel_absorbers;
using qelvox_aux::qel_composition;
using qelvox_aux::qel_detector;
using qelvox_aux::qel_excitation;
using qelvox_aux::qel_general;
using qelvox_aux::qel_geometry;
using qelvox_aux::qel_layer;
using qelvox_aux::vec3;

// Line slots of the histories: 1..383 fluorescence line -s of the atomic-
// data library, then the two scatter slots.
inline constexpr int n_line_slots = 385;
inline constexpr int rayleigh_slot = 384;
inline constexpr int compton_slot = 385;
inline constexpr int n_history_elements = 100;
// Lines with a table entry: K, L and M lines (219) or K and L lines (113).
inline constexpr int n_lines_with_m = 219;
inline constexpr int n_lines_without_m = 113;
inline constexpr int precalc_mu_elements = 94;

// Mass attenuation coefficient of one sample layer at every line energy:
// mu(Z = 1..94, slot 1..219), cm2/g.
struct qel_precalc_mu_cs {
  Array2D<double> mu;
};

// The run's tallies as one thread keeps them. spectrum(c, k): channel
// c = 0..nchannels-1 fastest, cumulative order k = 0..n, so data() is the
// returned order-major array; history(k, s, Z): exact order k = 1..n
// fastest, line slot s = 1..385, element Z = 1..100.
struct qel_tallies {
  Array2D<double> spectrum;
  Array3D<double> brute_history;
  Array3D<double> var_red_history;

  void allocate(int n_interactions, int nchannels);
};

struct qel_photon {
  vec3 coords{};        // cm, laboratory frame
  vec3 dirv{};          // unit length
  vec3 elecv{};         // unit length, perpendicular to dirv
  double energy = 0.0;  // keV; 0: absorbed without emission
  int n_interactions = 0;
  std::unique_ptr<qel_photon> offspring;  // the one photon a cascade emitted
  double theta = 0.0;                     // polar angle of dirv
  double phi = 0.0;                       // azimuth of dirv
  bool energy_changed = false;
  double weight = 0.0;         // photons/s
  double weight_escape = 0.0;  // escape-ratio calculation only
  Array1D<double> mus;         // 1..n_layers, cm2/g at energy
  int current_layer = 0;
  int current_element = 0;
  int current_element_index = 0;
  bool detector_hit = false;
  int last_interaction = qelvox_aux::no_interaction;
  qel_main_options options{};
  // history(k, 1): 1 Rayleigh, 2 Compton or the negative line code emitted;
  // history(k, 2): atomic number; history(k, 3): the element's table index.
  Array2D<int> history;
  int qel_cascade_type = qelvox_aux::qel_cascade_none;
  // References to the run's shared tables and the thread's tallies.
  const ::qel_solid_angle *solid_angle = nullptr;
  int detector_solid_angle_not_found = 0;
  const std::vector<qel_precalc_mu_cs> *precalc_mu_cs = nullptr;  // 0-based: layer i at [i - 1]
  Array3D<double> *var_red_history = nullptr;
  Array2D<double> *channels = nullptr;
  const qelvox_varred::detected_lines *detected_lines = nullptr;  // forced detection only
  const Array2D<double> *lineenergies = nullptr;                  // (Z, slot), keV; none in escape-ratio mode
  bool inside = false;

  const qelvox_aux::qel_layer &layer(const qel_input &input) const { return input.composition.layers(current_layer); }
  // The physics tables of the element of the current interaction.
  const qel_hdf5_z &element_tables(const qel_input &input) const {
    return *layer(input).qel_hdf5_z_local(current_element_index).ptr;
  }
};

}  // namespace qelvox_main

#endif
