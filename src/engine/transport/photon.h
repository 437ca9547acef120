#ifndef QELVOX_ENGINE_PHOTON_H
#define QELVOX_ENGINE_PHOTON_H

// The engine's photon record: its physical state only. What every photon
// of a run shares (options, tables, line energies, tallies) is the run
// context of run_context.h, so that an offspring copies only the photon.
//
// Every routine that moves, scatters, absorbs or creates photons draws its
// uniform deviates in [0, 1) from the generator of the calling thread,
// reads the run context without writing it (but for the calling thread's
// tallies), and changes only the photon it is given (and that photon's
// offspring).

#include <memory>

#include "common/column_major.h"
#include "common/vec3.h"
#include "engine/input/engine_input.h"
#include "engine/transport/line_slots.h"
#include "physics_db/tables.h"
#include "qel_data_structs.h"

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
  // history(k, 1): 1 Rayleigh, 2 Compton or the negative line code emitted;
  // history(k, 2): atomic number; history(k, 3): the element's table index.
  Array2D<int> history;
  // Set once the photon took part in a cascade, as the photon that emitted
  // a cascade photon or as that photon: it starts no cascade of its own,
  // and it Compton-scatters by the total profile whatever the run's model.
  bool cascade_spent = false;
  bool inside = false;

  const qel_layer &layer(const qel_input &input) const { return input.composition.layers(current_layer); }
  // The physics tables of the element of the current interaction.
  const qel_hdf5_z &element_tables(const qel_input &input) const {
    return *layer(input).qel_hdf5_z_local(current_element_index).ptr;
  }
};

}  // namespace qelvox_main

#endif
