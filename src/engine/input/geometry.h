#ifndef QELVOX_ENGINE_GEOMETRY_H
#define QELVOX_ENGINE_GEOMETRY_H

// Geometry helpers of the engine: the vector algebra of vec3.h, lines and
// planes, the test whether a photon's step meets the collimator or the
// detector window, and the attenuation of layers. The numeric helpers
// (Compton kinematics, trapezoid sampling, interval search, interpolation)
// are in numeric.h.

#include "common/column_major.h"
#include "common/vec3.h"
#include "engine/input/engine_input.h"
#include "qel_export.h"

namespace qelvox_aux {

struct qel_plane {
  vec3 point{};
  vec3 normv{};  // need not be unit length
};

struct qel_line {
  vec3 point{};
  vec3 dirv{};  // need not be unit length
};

// True and the crossing point; false after three lines on standard error
// when line and plane are parallel.
QEL_API bool qel_intersection_plane_line(const qel_plane &plane, const qel_line &line, vec3 &point);

// Whether the straight step from begin to end (laboratory frame) meets the
// collimator or the detector window: qel_no_intersection,
// qel_collimator_intersection, qel_detector_intersection or
// qel_detector_bad_intersection (entered from behind).
QEL_API int qel_check_detector_intersection(const qel_input &input, const vec3 &begin, const vec3 &end);

// coords := coords + dist · dirv, for any photon record with these fields.
template <class Photon>
void qel_move_photon_with_dist(Photon &photon, double dist) {
  for (int i = 0; i < 3; ++i) photon.coords[i] += dist * photon.dirv[i];
}

// Mass attenuation coefficient (cm2/g) of a layer at E keV: the sum of its
// elements' total cross sections weighted by their mass fractions.
QEL_API double qel_mu_calc_qel_layer_single_energy(const qel_layer &layer, double energy);
// The same for every layer, 1..n_layers.
QEL_API Array1D<double> qel_mu_calc_qel_composition_single_energy(const qel_composition &composition, double energy);

}  // namespace qelvox_aux

#endif
