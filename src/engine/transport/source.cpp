// Where a source photon starts and where it flies: a Gaussian source with
// its size and divergence, or a point source filling the slits.

#include <gsl/gsl_randist.h>

#include <array>
#include <cmath>

#include "engine/transport/photon.h"
#include "engine/transport/source.h"

namespace qelvox_main {

using namespace qelvox_aux;

namespace {

// Below this product of the source sizes the source is a point.
constexpr double point_source_limit = static_cast<double>(1e-20f);

// The tangents of the source angles x1 and y1, which the direction needs.
struct angle_tangents {
  double x, y;
};

// A Gaussian source: the angles, the start and the tangents, each tangent
// from the sine and cosine of its angle, whose sine the start needs too.
template <class Energy>
angle_tangents gaussian_source(gsl_rng *rng, const Energy &energy, const qel_geometry &geometry, qel_photon &photon,
                               double &x1, double &y1) {
  x1 = gsl_ran_gaussian_ziggurat(rng, energy.sigma_xp);
  y1 = gsl_ran_gaussian_ziggurat(rng, energy.sigma_yp);
  const double sin_x1 = std::sin(x1), cos_x1 = std::cos(x1);
  const double sin_y1 = std::sin(y1), cos_y1 = std::cos(y1);
  const double x = gsl_ran_gaussian_ziggurat(rng, energy.sigma_x) - sin_x1 * geometry.d_source_slit;
  const double y = gsl_ran_gaussian_ziggurat(rng, energy.sigma_y) - sin_y1 * geometry.d_source_slit;
  photon.coords = {x, y, 0.0};
  return {sin_x1 / cos_x1, sin_y1 / cos_y1};
}

template <class Energy>
void source_coords_and_direction(gsl_rng *rng, const Energy &energy, const qel_geometry &geometry, qel_photon &photon) {
  double x1 = 0.0, y1 = 0.0;
  angle_tangents tangent{};
  if (std::fabs(energy.sigma_x * energy.sigma_y) < point_source_limit) {
    qel_coords_point(rng, geometry, photon, x1, y1);
    tangent = {std::tan(x1), std::tan(y1)};
  } else {
    tangent = gaussian_source(rng, energy, geometry, photon, x1, y1);
  }
  vec3 dirv{tangent.x, tangent.y, 1.0};
  normalize_vector(dirv);
  // The transport takes the direction from dirv alone: no angles kept.
  photon.dirv = dirv;
}

}  // namespace

void qel_coords_point(gsl_rng *rng, const qel_geometry &geometry, qel_photon &photon, double &x1, double &y1) {
  // The slit's half-angles as the source sees them are the same for every
  // photon of a run: kept per thread for the geometry last asked.
  thread_local std::array<double, 3> slit{-1.0, -1.0, -1.0};  // size x, size y, distance
  thread_local double ax = 0.0, ay = 0.0;
  if (slit != std::array<double, 3>{geometry.slit_size_x, geometry.slit_size_y, geometry.d_source_slit}) {
    slit = {geometry.slit_size_x, geometry.slit_size_y, geometry.d_source_slit};
    ax = std::atan(geometry.slit_size_x / geometry.d_source_slit * 0.5);
    ay = std::atan(geometry.slit_size_y / geometry.d_source_slit * 0.5);
  }
  x1 = ax * gsl_ran_flat(rng, -1.0, 1.0);
  y1 = ay * gsl_ran_flat(rng, -1.0, 1.0);
  photon.coords = {0.0, 0.0, 0.0};
}

void qel_coords_gaussian_disc(gsl_rng *rng, const ::qel_energy_discrete &energy, const qel_geometry &geometry,
                              qel_photon &photon, double &x1, double &y1) {
  gaussian_source(rng, energy, geometry, photon, x1, y1);
}

void qel_coords_gaussian_cont(gsl_rng *rng, const ::qel_energy_continuous &energy, const qel_geometry &geometry,
                              qel_photon &photon, double &x1, double &y1) {
  gaussian_source(rng, energy, geometry, photon, x1, y1);
}

void qel_coords_dir_disc(gsl_rng *rng, const ::qel_energy_discrete &energy, const qel_geometry &geometry,
                         qel_photon &photon) {
  source_coords_and_direction(rng, energy, geometry, photon);
}

void qel_coords_dir_cont(gsl_rng *rng, const ::qel_energy_continuous &energy, const qel_geometry &geometry,
                         qel_photon &photon) {
  source_coords_and_direction(rng, energy, geometry, photon);
}

}  // namespace qelvox_main
